#include "core/abci/types/envelopes.h"

namespace zyx::abci::types {

// The response envelope's codec and message bodies, instantiated here once
// (the request envelope's: envelopes.cpp).
ZYX_PROTO_DEFINE(Response)
ZYX_PROTO_MESSAGE_DEFINE(Response)
ZYX_PROTO_ONEOF_DEFINE(Response)

#define ZYX_ABCI_WRAPPER_DEFINE(Env, Name, ...) ZYX_PROTO_DEFINE(Env##_##Name)
ZYX_ABCI_RESPONSE_VARIANTS(ZYX_ABCI_WRAPPER_DEFINE)
#undef ZYX_ABCI_WRAPPER_DEFINE

}  // namespace zyx::abci::types
