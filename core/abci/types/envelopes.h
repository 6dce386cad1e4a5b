// The request and response envelopes: a oneof of one wrapper per method.
#pragma once

#include <string_view>
#include <vector>
#include "core/abci/types/requests.h"
#include "core/abci/types/responses.h"

namespace zyx::abci::types {

// ---- The oneof wrappers and the envelopes ----
//
// A wrapper holds its variant record or nothing; holding nothing it has
// size 0 and writes nothing, yet an envelope with it differs (Equal) from an
// envelope without a variant.
#define ZYX_ABCI_VARIANT(Wrapper, Inner, Name, json, number)                                     \
  struct Wrapper {                                                                               \
    std::optional<types::Inner> Name{};                                                            \
    ZYX_RECORD(Wrapper, "zyx.core.abci.types." #Wrapper, F(&Wrapper::Name, #Name, json).Number(number)) \
    ZYX_PROTO_METHODS(Wrapper)                                                                   \
  };

ZYX_ABCI_VARIANT(Request_Echo, RequestEcho, Echo, "echo", 2)
ZYX_ABCI_VARIANT(Request_Flush, RequestFlush, Flush, "flush", 3)
ZYX_ABCI_VARIANT(Request_Info, RequestInfo, Info, "info", 4)
ZYX_ABCI_VARIANT(Request_SetOption, RequestSetOption, SetOption, "set_option", 5)
ZYX_ABCI_VARIANT(Request_InitChain, RequestInitChain, InitChain, "init_chain", 6)
ZYX_ABCI_VARIANT(Request_Query, RequestQuery, Query, "query", 7)
ZYX_ABCI_VARIANT(Request_BeginBlock, RequestBeginBlock, BeginBlock, "begin_block", 8)
ZYX_ABCI_VARIANT(Request_CheckTx, RequestCheckTx, CheckTx, "check_tx", 9)
ZYX_ABCI_VARIANT(Request_DeliverTx, RequestDeliverTx, DeliverTx, "deliver_tx", 19)
ZYX_ABCI_VARIANT(Request_EndBlock, RequestEndBlock, EndBlock, "end_block", 11)
ZYX_ABCI_VARIANT(Request_Commit, RequestCommit, Commit, "commit", 12)

ZYX_ABCI_VARIANT(Response_Exception, ResponseException, Exception, "exception", 1)
ZYX_ABCI_VARIANT(Response_Echo, ResponseEcho, Echo, "echo", 2)
ZYX_ABCI_VARIANT(Response_Flush, ResponseFlush, Flush, "flush", 3)
ZYX_ABCI_VARIANT(Response_Info, ResponseInfo, Info, "info", 4)
ZYX_ABCI_VARIANT(Response_SetOption, ResponseSetOption, SetOption, "set_option", 5)
ZYX_ABCI_VARIANT(Response_InitChain, ResponseInitChain, InitChain, "init_chain", 6)
ZYX_ABCI_VARIANT(Response_Query, ResponseQuery, Query, "query", 7)
ZYX_ABCI_VARIANT(Response_BeginBlock, ResponseBeginBlock, BeginBlock, "begin_block", 8)
ZYX_ABCI_VARIANT(Response_CheckTx, ResponseCheckTx, CheckTx, "check_tx", 9)
ZYX_ABCI_VARIANT(Response_DeliverTx, ResponseDeliverTx, DeliverTx, "deliver_tx", 10)
ZYX_ABCI_VARIANT(Response_EndBlock, ResponseEndBlock, EndBlock, "end_block", 11)
ZYX_ABCI_VARIANT(Response_Commit, ResponseCommit, Commit, "commit", 12)
#undef ZYX_ABCI_VARIANT

using RequestValue = protowire::Oneof<Request_Echo, Request_Flush, Request_Info, Request_SetOption, Request_InitChain,
                                      Request_Query, Request_BeginBlock, Request_CheckTx, Request_DeliverTx,
                                      Request_EndBlock, Request_Commit>;
using ResponseValue =
    protowire::Oneof<Response_Exception, Response_Echo, Response_Flush, Response_Info, Response_SetOption,
                     Response_InitChain, Response_Query, Response_BeginBlock, Response_CheckTx, Response_DeliverTx,
                     Response_EndBlock, Response_Commit>;

// A request: one variant (the last one on the wire wins, nothing merges).
struct Request {
  RequestValue value{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(Request, "zyx.core.abci.types.Request", F(&Request::value, "Value", "value"))
  ZYX_PROTO_METHODS(Request)
  ZYX_PROTO_MESSAGE(Request, FileDescriptorGzipped, MessageIndex)
  // The wrapper held (the monostate when none).
  const RequestValue& GetValue() const { return value; }
  friend const RequestValue& GetValue(const Request* r) {
    static const RequestValue none{};
    return r != nullptr ? r->value : none;
  }
  ZYX_PROTO_GET_VARIANT(Request_Echo, Echo)
  ZYX_PROTO_GET_VARIANT(Request_Flush, Flush)
  ZYX_PROTO_GET_VARIANT(Request_Info, Info)
  ZYX_PROTO_GET_VARIANT(Request_SetOption, SetOption)
  ZYX_PROTO_GET_VARIANT(Request_InitChain, InitChain)
  ZYX_PROTO_GET_VARIANT(Request_Query, Query)
  ZYX_PROTO_GET_VARIANT(Request_BeginBlock, BeginBlock)
  ZYX_PROTO_GET_VARIANT(Request_CheckTx, CheckTx)
  ZYX_PROTO_GET_VARIANT(Request_DeliverTx, DeliverTx)
  ZYX_PROTO_GET_VARIANT(Request_EndBlock, EndBlock)
  ZYX_PROTO_GET_VARIANT(Request_Commit, Commit)
  // The wrapper type names in declaration order.
  static std::vector<std::string_view> XXX_OneofWrappers();
};

struct Response {
  ResponseValue value{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(Response, "zyx.core.abci.types.Response", F(&Response::value, "Value", "value"))
  ZYX_PROTO_METHODS(Response)
  ZYX_PROTO_MESSAGE(Response, FileDescriptorGzipped, MessageIndex)
  // The wrapper held (the monostate when none).
  const ResponseValue& GetValue() const { return value; }
  friend const ResponseValue& GetValue(const Response* r) {
    static const ResponseValue none{};
    return r != nullptr ? r->value : none;
  }
  ZYX_PROTO_GET_VARIANT(Response_Exception, Exception)
  ZYX_PROTO_GET_VARIANT(Response_Echo, Echo)
  ZYX_PROTO_GET_VARIANT(Response_Flush, Flush)
  ZYX_PROTO_GET_VARIANT(Response_Info, Info)
  ZYX_PROTO_GET_VARIANT(Response_SetOption, SetOption)
  ZYX_PROTO_GET_VARIANT(Response_InitChain, InitChain)
  ZYX_PROTO_GET_VARIANT(Response_Query, Query)
  ZYX_PROTO_GET_VARIANT(Response_BeginBlock, BeginBlock)
  ZYX_PROTO_GET_VARIANT(Response_CheckTx, CheckTx)
  ZYX_PROTO_GET_VARIANT(Response_DeliverTx, DeliverTx)
  ZYX_PROTO_GET_VARIANT(Response_EndBlock, EndBlock)
  ZYX_PROTO_GET_VARIANT(Response_Commit, Commit)
  // The wrapper type names in declaration order.
  static std::vector<std::string_view> XXX_OneofWrappers();
};

}  // namespace zyx::abci::types
