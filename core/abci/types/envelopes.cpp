#include "core/abci/types/envelopes.h"

namespace zyx::abci::types {

// The request envelope's codec and message bodies, instantiated here once
// (the response envelope's: envelopes_response.cpp; each costs about what
// the other does, and together they were the largest unit of the library).
ZYX_PROTO_DEFINE(Request)
ZYX_PROTO_MESSAGE_DEFINE(Request)
ZYX_PROTO_ONEOF_DEFINE(Request)

#define ZYX_ABCI_WRAPPER_DEFINE(Env, Name, ...) ZYX_PROTO_DEFINE(Env##_##Name)
ZYX_ABCI_REQUEST_VARIANTS(ZYX_ABCI_WRAPPER_DEFINE)
#undef ZYX_ABCI_WRAPPER_DEFINE

}  // namespace zyx::abci::types
