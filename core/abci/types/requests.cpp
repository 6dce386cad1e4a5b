#include "core/abci/types/requests.h"

namespace zyx::abci::types {

// The codec and message bodies, instantiated here once.
ZYX_PROTO_DEFINE(RequestEcho)
ZYX_PROTO_MESSAGE_DEFINE(RequestEcho)
ZYX_PROTO_DEFINE(RequestFlush)
ZYX_PROTO_MESSAGE_DEFINE(RequestFlush)
ZYX_PROTO_DEFINE(RequestInfo)
ZYX_PROTO_MESSAGE_DEFINE(RequestInfo)
ZYX_PROTO_DEFINE(RequestSetOption)
ZYX_PROTO_MESSAGE_DEFINE(RequestSetOption)
ZYX_PROTO_DEFINE(RequestInitChain)
ZYX_PROTO_MESSAGE_DEFINE(RequestInitChain)
ZYX_PROTO_DEFINE(RequestQuery)
ZYX_PROTO_MESSAGE_DEFINE(RequestQuery)
ZYX_PROTO_DEFINE(RequestBeginBlock)
ZYX_PROTO_MESSAGE_DEFINE(RequestBeginBlock)
ZYX_PROTO_DEFINE(RequestCheckTx)
ZYX_PROTO_MESSAGE_DEFINE(RequestCheckTx)
ZYX_PROTO_DEFINE(RequestDeliverTx)
ZYX_PROTO_MESSAGE_DEFINE(RequestDeliverTx)
ZYX_PROTO_DEFINE(RequestEndBlock)
ZYX_PROTO_MESSAGE_DEFINE(RequestEndBlock)
ZYX_PROTO_DEFINE(RequestCommit)
ZYX_PROTO_MESSAGE_DEFINE(RequestCommit)

}  // namespace zyx::abci::types
