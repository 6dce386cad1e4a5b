// An application event: a type and its key-value attributes.
#pragma once

#include <string>
#include <vector>
#include "core/abci/types/schema.h"
#include "libs/kv/kv.h"

namespace zyx::abci::types {

struct Event {
  ZYX_PROTO_RECORD(Event, "zyx.core.abci.types.Event", FileDescriptorGzipped, MessageIndex,
                   (std::string, Type, "type"),
                   (std::vector<kv::Pair>, Attributes, "attributes"))
};

}  // namespace zyx::abci::types
