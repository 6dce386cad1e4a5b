#include "core/abci/types/header.h"

namespace zyx::abci::types {

// The codec and message bodies, instantiated here once.
ZYX_PROTO_DEFINE(Version)
ZYX_PROTO_MESSAGE_DEFINE(Version)
ZYX_PROTO_DEFINE(PartSetHeader)
ZYX_PROTO_MESSAGE_DEFINE(PartSetHeader)
ZYX_PROTO_DEFINE(BlockID)
ZYX_PROTO_MESSAGE_DEFINE(BlockID)
ZYX_PROTO_DEFINE(Header)
ZYX_PROTO_MESSAGE_DEFINE(Header)

}  // namespace zyx::abci::types
