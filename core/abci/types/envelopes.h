// The request and response envelopes: a oneof of one wrapper per method.
#pragma once

#include <string_view>
#include <vector>
#include "core/abci/types/requests.h"
#include "core/abci/types/responses.h"

namespace zyx::abci::types {

// ---- The oneof wrappers and the envelopes ----
//
// Each envelope's variants, X(Envelope, Name, json_key, field_number), in
// declaration order; the wrapper is Envelope_Name over the record
// Envelope##Name (libs/protowire/field_list.h).
#define ZYX_ABCI_REQUEST_VARIANTS(X)       \
  X(Request, Echo, "echo", 2)              \
  X(Request, Flush, "flush", 3)            \
  X(Request, Info, "info", 4)              \
  X(Request, SetOption, "set_option", 5)   \
  X(Request, InitChain, "init_chain", 6)   \
  X(Request, Query, "query", 7)            \
  X(Request, BeginBlock, "begin_block", 8) \
  X(Request, CheckTx, "check_tx", 9)       \
  X(Request, DeliverTx, "deliver_tx", 19)  \
  X(Request, EndBlock, "end_block", 11)    \
  X(Request, Commit, "commit", 12)

#define ZYX_ABCI_RESPONSE_VARIANTS(X)       \
  X(Response, Exception, "exception", 1)    \
  X(Response, Echo, "echo", 2)              \
  X(Response, Flush, "flush", 3)            \
  X(Response, Info, "info", 4)              \
  X(Response, SetOption, "set_option", 5)   \
  X(Response, InitChain, "init_chain", 6)   \
  X(Response, Query, "query", 7)            \
  X(Response, BeginBlock, "begin_block", 8) \
  X(Response, CheckTx, "check_tx", 9)       \
  X(Response, DeliverTx, "deliver_tx", 10)  \
  X(Response, EndBlock, "end_block", 11)    \
  X(Response, Commit, "commit", 12)

#define ZYX_ABCI_WRAPPER(Env, Name, json, number) \
  ZYX_PROTO_ONEOF_WRAPPER(Env##_##Name, "zyx.core.abci.types." #Env "_" #Name, types::Env##Name, Name, json, number)
ZYX_ABCI_REQUEST_VARIANTS(ZYX_ABCI_WRAPPER)
ZYX_ABCI_RESPONSE_VARIANTS(ZYX_ABCI_WRAPPER)
#undef ZYX_ABCI_WRAPPER

#define ZYX_ABCI_WRAPPER_NAME(Env, Name, ...) , Env##_##Name
using RequestValue = protowire::Oneof<ZYX_PP_TAIL(ZYX_ABCI_REQUEST_VARIANTS(ZYX_ABCI_WRAPPER_NAME))>;
using ResponseValue = protowire::Oneof<ZYX_PP_TAIL(ZYX_ABCI_RESPONSE_VARIANTS(ZYX_ABCI_WRAPPER_NAME))>;
#undef ZYX_ABCI_WRAPPER_NAME

#define ZYX_ABCI_VARIANT_GET(Env, Name, ...) ZYX_PROTO_GET_VARIANT(Env##_##Name, Name)

// A request: one variant (the last one on the wire wins, nothing merges).
struct Request {
  ZYX_PROTO_ONEOF_RECORD(Request, "zyx.core.abci.types.Request", FileDescriptorGzipped, MessageIndex, RequestValue)
  ZYX_ABCI_REQUEST_VARIANTS(ZYX_ABCI_VARIANT_GET)
};

struct Response {
  ZYX_PROTO_ONEOF_RECORD(Response, "zyx.core.abci.types.Response", FileDescriptorGzipped, MessageIndex, ResponseValue)
  ZYX_ABCI_RESPONSE_VARIANTS(ZYX_ABCI_VARIANT_GET)
};

#undef ZYX_ABCI_VARIANT_GET

}  // namespace zyx::abci::types
