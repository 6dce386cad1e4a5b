#include "core/abci/types/params.h"

namespace zyx::abci::types {

// The codec and message bodies, instantiated here once.
ZYX_PROTO_DEFINE(BlockParams)
ZYX_PROTO_MESSAGE_DEFINE(BlockParams)
ZYX_PROTO_DEFINE(EvidenceParams)
ZYX_PROTO_MESSAGE_DEFINE(EvidenceParams)
ZYX_PROTO_DEFINE(ValidatorParams)
ZYX_PROTO_MESSAGE_DEFINE(ValidatorParams)
ZYX_PROTO_DEFINE(ConsensusParams)
ZYX_PROTO_MESSAGE_DEFINE(ConsensusParams)

}  // namespace zyx::abci::types
