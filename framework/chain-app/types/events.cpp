/*
 * Builds events, collects them per request and turns them into printable and JSON text. Attributes
 * are stored as byte pairs on the way in; StringifyEvent turns them back into text, and Flatten
 * then groups them by type. NewABCIMessageLog runs that whole path for one message, and a String
 * overload writes a list of such logs as JSON.
 */
#include "framework/chain-app/types/events.h"

#include <algorithm>
#include <map>

#include "libs/amino/codec.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::types {

namespace {
// Absent bytes and present but empty bytes both read as an empty string, so the difference is lost
// here.
std::string Text(const protowire::Bytes& b) { return b ? std::string(b->begin(), b->end()) : std::string(); }
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }
}  // namespace

std::string Attribute::String() const { return Key + ": " + Value; }

kv::Pair Attribute::ToKVPair() const {
  kv::Pair p;
  p.Key = Bytes(Key);
  p.Value = Bytes(Value);
  return p;
}

Event NewEvent(std::string type, const std::vector<Attribute>& attrs) {
  Event e;
  e.Type = std::move(type);
  return AppendAttributes(std::move(e), attrs);
}

Event AppendAttributes(Event event, const std::vector<Attribute>& attrs) {
  for (const auto& a : attrs) event.Attributes.push_back(a.ToKVPair());
  return event;
}

// The caller's list stays unchanged unless it is moved in.
Events AppendEvent(Events events, Event event) {
  events.push_back(std::move(event));
  return events;
}

Events AppendEvents(Events events, const Events& more) {
  events.insert(events.end(), more.begin(), more.end());
  return events;
}

std::vector<abci::types::Event> ToABCIEvents(const Events& events) {
  std::vector<abci::types::Event> out;
  out.reserve(events.size());
  for (const auto& e : events) {
    abci::types::Event a;
    a.Type = e.Type;
    a.Attributes = e.Attributes;
    out.push_back(std::move(a));
  }
  return out;
}

void EventManager::EmitEvent(Event event) { events_.push_back(std::move(event)); }

void EventManager::EmitEvents(const Events& events) { events_.insert(events_.end(), events.begin(), events.end()); }

StringEvent StringifyEvent(const abci::types::Event& event) {
  StringEvent s;
  s.Type = event.Type;
  for (const auto& p : event.Attributes) s.Attributes.push_back({Text(p.Key), Text(p.Value)});
  return s;
}

StringEvents StringifyEvents(const std::vector<abci::types::Event>& events) {
  StringEvents s;
  s.reserve(events.size());
  for (const auto& e : events) s.push_back(StringifyEvent(e));
  return Flatten(s);
}

StringEvents Flatten(const StringEvents& events) {
  // Keyed by type, so "transfer", "message", "transfer" come out as message, then transfer with
  // the attributes of both in arrival order.
  std::map<std::string, std::vector<Attribute>> by_type;  // std::string orders by bytes
  for (const auto& e : events) {
    auto& attrs = by_type[e.Type];
    attrs.insert(attrs.end(), e.Attributes.begin(), e.Attributes.end());
  }
  StringEvents out;
  out.reserve(by_type.size());
  // The map key is const and is copied; the attribute lists are moved, as by_type ends with this
  // call.
  for (auto& [type, attrs] : by_type) out.push_back({type, std::move(attrs)});
  return out;
}

// Trimming works on the finished text, so line feeds ending the last attribute's value go too: a
// value "v\n\n" in last place prints as "v".
std::string String(const StringEvents& events) {
  std::string out;
  for (const auto& e : events) {
    out += "\t\t- " + e.Type + "\n";
    for (const auto& a : e.Attributes) out += "\t\t\t- " + a.String() + "\n";
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

ABCIMessageLog NewABCIMessageLog(uint16_t msg_index, std::string log, const Events& events) {
  return {msg_index, std::move(log), StringifyEvents(ToABCIEvents(events))};
}

std::string String(const ABCIMessageLogs& logs) {
  // An absent list gives no text, while an empty one goes through the codec and gives "[]".
  if (!logs) return "";
  // The log records hold no interface values, so a codec without
  // registrations writes exactly what the framework codec writes.
  static const amino::Codec* cdc = new amino::Codec();
  auto r = amino::json::MarshalJSON(*cdc, *logs);
  return r.err ? "" : std::move(r.value);
}

}  // namespace zyx::sdk::types
