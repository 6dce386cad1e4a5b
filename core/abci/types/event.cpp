#include "core/abci/types/event.h"

namespace zyx::abci::types {

// The codec and message bodies, instantiated here once.
ZYX_PROTO_DEFINE(Event)
ZYX_PROTO_MESSAGE_DEFINE(Event)

}  // namespace zyx::abci::types
