#include "core/abci/types/validator.h"

namespace zyx::abci::types {

// The codec and message bodies, instantiated here once.
ZYX_PROTO_DEFINE(PubKey)
ZYX_PROTO_MESSAGE_DEFINE(PubKey)
ZYX_PROTO_DEFINE(Validator)
ZYX_PROTO_MESSAGE_DEFINE(Validator)
ZYX_PROTO_DEFINE(ValidatorUpdate)
ZYX_PROTO_MESSAGE_DEFINE(ValidatorUpdate)
ZYX_PROTO_DEFINE(VoteInfo)
ZYX_PROTO_MESSAGE_DEFINE(VoteInfo)
ZYX_PROTO_DEFINE(LastCommitInfo)
ZYX_PROTO_MESSAGE_DEFINE(LastCommitInfo)
ZYX_PROTO_DEFINE(Evidence)
ZYX_PROTO_MESSAGE_DEFINE(Evidence)
ZYX_PROTO_DEFINE(Receipt)
ZYX_PROTO_MESSAGE_DEFINE(Receipt)

}  // namespace zyx::abci::types
