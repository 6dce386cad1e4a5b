// Events that module logic emits while it handles a message, the collector a
// request context carries, their printable form, and the per-message log
// whose JSON list is a transaction's log text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/abci/types/event.h"
#include "framework/chain-app/types/yaml.h"
#include "libs/kv/kv.h"
#include "libs/record/record.h"

namespace zyx::sdk::types {

// The message event: every executed message is reported as an event of
// this type with "action" set to the message's Type word.
inline constexpr const char* EventTypeMessage = "message";
inline constexpr const char* AttributeKeyAction = "action";
inline constexpr const char* AttributeKeyModule = "module";
inline constexpr const char* AttributeKeySender = "sender";

struct Attribute {
  std::string Key;
  std::string Value;
  // "key: value"
  std::string String() const;
  kv::Pair ToKVPair() const;
  friend bool operator==(const Attribute&, const Attribute&) = default;
  static constexpr auto kYAMLKeys = YAMLKeys::kFieldNames;
  ZYX_RECORD(Attribute, "types.Attribute", ZYX_F(Key, "key"), ZYX_F(Value, "value", record::kOmitEmpty))
};

// The framework's event is the application interface's event record.
using Event = abci::types::Event;
using Events = std::vector<Event>;

Event NewEvent(std::string type, const std::vector<Attribute>& attrs = {});
// A copy of `event` with the attributes appended.
Event AppendAttributes(Event event, const std::vector<Attribute>& attrs);
Events AppendEvent(Events events, Event event);
Events AppendEvents(Events events, const Events& more);
std::vector<abci::types::Event> ToABCIEvents(const Events& events);

// Collects the events of one request; shared by the copies of one request
// context, used by one request at a time (no locking).
class EventManager {
 public:
  const Events& GetEvents() const { return events_; }
  void EmitEvent(Event event);
  void EmitEvents(const Events& events);
  std::vector<abci::types::Event> ABCIEvents() const { return ToABCIEvents(events_); }

 private:
  Events events_;
};

struct StringEvent {
  std::string Type;
  std::vector<Attribute> Attributes;
  friend bool operator==(const StringEvent&, const StringEvent&) = default;
  static constexpr auto kYAMLKeys = YAMLKeys::kFieldNames;
  ZYX_RECORD(StringEvent, "types.StringEvent", ZYX_F(Type, "type", record::kOmitEmpty),
             ZYX_F(Attributes, "attributes", record::kOmitEmpty))
};
using StringEvents = std::vector<StringEvent>;

StringEvent StringifyEvent(const abci::types::Event& event);
// StringifyEvent of each, then Flatten.
StringEvents StringifyEvents(const std::vector<abci::types::Event>& events);
// One event per distinct type, types in ascending byte order, each carrying
// the attributes of all events of its type in their order (duplicates kept).
StringEvents Flatten(const StringEvents& events);
// "\t\t- type\n" then "\t\t\t- key: value\n" per attribute, for each event,
// with every trailing line feed removed.
std::string String(const StringEvents& events);

// The outcome of one message of a transaction.
struct ABCIMessageLog {
  uint16_t MsgIndex = 0;
  std::string Log;
  StringEvents Events;
  static constexpr auto kYAMLKeys = YAMLKeys::kFieldNames;
  ZYX_RECORD(ABCIMessageLog, "types.ABCIMessageLog", ZYX_F(MsgIndex, "msg_index"), ZYX_F(Log, "log"),
             ZYX_F(Events, "events"))
};
// Absent (never set, or undecodable) is told apart from present and empty.
using ABCIMessageLogs = std::optional<std::vector<ABCIMessageLog>>;

ABCIMessageLog NewABCIMessageLog(uint16_t msg_index, std::string log, const Events& events);
// The list as amino JSON; "" when it is absent or cannot be encoded.
std::string String(const ABCIMessageLogs& logs);

}  // namespace zyx::sdk::types
