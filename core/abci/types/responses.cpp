#include "core/abci/types/responses.h"

namespace zyx::abci::types {

// The codec and message bodies, instantiated here once.
ZYX_PROTO_DEFINE(ResponseException)
ZYX_PROTO_MESSAGE_DEFINE(ResponseException)
ZYX_PROTO_DEFINE(ResponseEcho)
ZYX_PROTO_MESSAGE_DEFINE(ResponseEcho)
ZYX_PROTO_DEFINE(ResponseFlush)
ZYX_PROTO_MESSAGE_DEFINE(ResponseFlush)
ZYX_PROTO_DEFINE(ResponseInfo)
ZYX_PROTO_MESSAGE_DEFINE(ResponseInfo)
ZYX_PROTO_DEFINE(ResponseSetOption)
ZYX_PROTO_MESSAGE_DEFINE(ResponseSetOption)
ZYX_ABCI_RESPONSE_JSON_DEFINE(ResponseSetOption)
ZYX_PROTO_DEFINE(ResponseInitChain)
ZYX_PROTO_MESSAGE_DEFINE(ResponseInitChain)
ZYX_PROTO_DEFINE(ResponseQuery)
ZYX_PROTO_MESSAGE_DEFINE(ResponseQuery)
ZYX_ABCI_RESPONSE_JSON_DEFINE(ResponseQuery)
ZYX_PROTO_DEFINE(ResponseBeginBlock)
ZYX_PROTO_MESSAGE_DEFINE(ResponseBeginBlock)
ZYX_PROTO_DEFINE(ResponseEndBlock)
ZYX_PROTO_MESSAGE_DEFINE(ResponseEndBlock)
ZYX_PROTO_DEFINE(ResponseCommit)
ZYX_PROTO_MESSAGE_DEFINE(ResponseCommit)
ZYX_ABCI_RESPONSE_JSON_DEFINE(ResponseCommit)
ZYX_PROTO_DEFINE(ResponseCheckTx)
ZYX_PROTO_MESSAGE_DEFINE(ResponseCheckTx)
ZYX_ABCI_RESPONSE_JSON_DEFINE(ResponseCheckTx)
ZYX_PROTO_DEFINE(ResponseDeliverTx)
ZYX_PROTO_MESSAGE_DEFINE(ResponseDeliverTx)
ZYX_ABCI_RESPONSE_JSON_DEFINE(ResponseDeliverTx)

}  // namespace zyx::abci::types
