// An application event: a type and its key-value attributes.
#pragma once

#include <string>
#include <vector>
#include "core/abci/types/schema.h"
#include "libs/kv/kv.h"

namespace zyx::abci::types {

struct Event {
  std::string Type{};
  std::vector<kv::Pair> Attributes{};
  std::vector<uint8_t> XXX_unrecognized{};
  ZYX_RECORD(Event, "zyx.core.abci.types.Event", ZYX_F(Type, "type"),
             ZYX_F(Attributes, "attributes"))
  ZYX_PROTO_METHODS(Event)
  ZYX_PROTO_MESSAGE(Event, FileDescriptorGzipped, 30)
  ZYX_PROTO_GET(Type)
  ZYX_PROTO_GET(Attributes)
};

}  // namespace zyx::abci::types
