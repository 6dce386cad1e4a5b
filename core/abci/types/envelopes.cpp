#include "core/abci/types/envelopes.h"

namespace zyx::abci::types {

// The codec and message bodies, instantiated here once.
ZYX_PROTO_DEFINE(Request)
ZYX_PROTO_MESSAGE_DEFINE(Request)
ZYX_PROTO_DEFINE(Response)
ZYX_PROTO_MESSAGE_DEFINE(Response)
ZYX_PROTO_DEFINE(Request_Echo)
ZYX_PROTO_DEFINE(Request_Flush)
ZYX_PROTO_DEFINE(Request_Info)
ZYX_PROTO_DEFINE(Request_SetOption)
ZYX_PROTO_DEFINE(Request_InitChain)
ZYX_PROTO_DEFINE(Request_Query)
ZYX_PROTO_DEFINE(Request_BeginBlock)
ZYX_PROTO_DEFINE(Request_CheckTx)
ZYX_PROTO_DEFINE(Request_DeliverTx)
ZYX_PROTO_DEFINE(Request_EndBlock)
ZYX_PROTO_DEFINE(Request_Commit)
ZYX_PROTO_DEFINE(Response_Exception)
ZYX_PROTO_DEFINE(Response_Echo)
ZYX_PROTO_DEFINE(Response_Flush)
ZYX_PROTO_DEFINE(Response_Info)
ZYX_PROTO_DEFINE(Response_SetOption)
ZYX_PROTO_DEFINE(Response_InitChain)
ZYX_PROTO_DEFINE(Response_Query)
ZYX_PROTO_DEFINE(Response_BeginBlock)
ZYX_PROTO_DEFINE(Response_CheckTx)
ZYX_PROTO_DEFINE(Response_DeliverTx)
ZYX_PROTO_DEFINE(Response_EndBlock)
ZYX_PROTO_DEFINE(Response_Commit)

std::vector<std::string_view> Request::XXX_OneofWrappers() { return protowire::OneofWrapperNames<RequestValue>(); }
std::vector<std::string_view> Response::XXX_OneofWrappers() { return protowire::OneofWrapperNames<ResponseValue>(); }

}  // namespace zyx::abci::types
