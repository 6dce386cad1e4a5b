/*
 * Checks events from building and collecting to their printable and JSON forms. The cases pin down
 * what later steps rely on: order is kept while collecting, types are merged and sorted when
 * flattening, and an absent log list differs from an empty one.
 */
#include "framework/chain-app/types/events.h"

#include <gtest/gtest.h>

namespace zyx::sdk::types {
namespace {

StringEvent SE(std::string type, std::vector<Attribute> attrs) { return {std::move(type), std::move(attrs)}; }

TEST(Events, BuildEmitAndConvert) {
  // The attribute with an empty value must still be counted; building an event drops nothing.
  Event e = NewEvent("transfer", {{"recipient", "a"}, {"amount", ""}});
  ASSERT_EQ(e.Attributes.size(), 2u);
  EXPECT_EQ(e.Attributes[0].Key, (std::vector<uint8_t>{'r', 'e', 'c', 'i', 'p', 'i', 'e', 'n', 't'}));
  Event more = AppendAttributes(e, {{"sender", "b"}});
  EXPECT_EQ(e.Attributes.size(), 2u) << "AppendAttributes returns a copy";
  EXPECT_EQ(more.Attributes.size(), 3u);

  // list is built by the append functions and em by emitting, both in the order e, more, message,
  // so the loop below can compare them index by index.
  Events list = AppendEvents(AppendEvent({}, e), {more, NewEvent("message")});
  EventManager em;
  em.EmitEvent(e);
  em.EmitEvents({more, NewEvent("message")});
  ASSERT_EQ(em.GetEvents().size(), 3u);
  auto abci = em.ABCIEvents();
  ASSERT_EQ(abci.size(), list.size());
  for (size_t i = 0; i < abci.size(); ++i) {
    EXPECT_EQ(abci[i].Type, list[i].Type);
    EXPECT_EQ(abci[i].Attributes.size(), list[i].Attributes.size());
  }
  EXPECT_EQ(Attribute({"k", "v"}).String(), "k: v");
}

// Input order must survive within a type but not between types. The byte order case puts "B"
// (0x42) before "a" (0x61) and "b", which a case-insensitive sort would not.
TEST(Events, StringifyFlattensByType) {
  struct Case {
    const char* name;
    Events in;
    StringEvents want;
  } cases[] = {
      {"merge and sort",
       {NewEvent("transfer", {{"recipient", "a"}}), NewEvent("message", {{"action", "send"}}),
        NewEvent("transfer", {{"recipient", "b"}})},
       {SE("message", {{"action", "send"}}), SE("transfer", {{"recipient", "a"}, {"recipient", "b"}})}},
      {"duplicates kept",
       {NewEvent("m", {{"k", "v"}}), NewEvent("m", {{"k", "v"}})},
       {SE("m", {{"k", "v"}, {"k", "v"}})}},
      {"type without attributes", {NewEvent("z"), NewEvent("a", {{"x", "1"}})}, {SE("a", {{"x", "1"}}), SE("z", {})}},
      {"byte order", {NewEvent("b"), NewEvent("B"), NewEvent("a")}, {SE("B", {}), SE("a", {}), SE("b", {})}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(StringifyEvents(ToABCIEvents(c.in)), c.want) << c.name;
}

TEST(Events, TextForm) {
  EXPECT_EQ(String(StringEvents{}), "");
  EXPECT_EQ(String(StringEvents{SE("message", {{"action", "send"}})}), "\t\t- message\n\t\t\t- action: send");
  // The value's two line feeds and the one written after it are all trimmed, as they end the text;
  // the one after "a" stays.
  EXPECT_EQ(String(StringEvents{SE("a", {}), SE("b", {{"k", "v\n\n"}})}), "\t\t- a\n\t\t- b\n\t\t\t- k: v");
}

TEST(MessageLogs, JsonAndAbsence) {
  ABCIMessageLog log =
      NewABCIMessageLog(1, "ok", {NewEvent("message", {{"action", "send"}}), NewEvent("message", {{"sender", "x"}})});
  ASSERT_EQ(log.Events.size(), 1u);
  // Both message events fold into one, with action first because its event came first.
  EXPECT_EQ(log.Events[0], SE("message", {{"action", "send"}, {"sender", "x"}}));

  EXPECT_EQ(String(ABCIMessageLogs{}), "");
  EXPECT_EQ(String(ABCIMessageLogs{std::vector<ABCIMessageLog>{}}), "[]");
  EXPECT_EQ(
      String(ABCIMessageLogs{{log}}),
      R"([{"msg_index":1,"log":"ok","events":[{"type":"message","attributes":[{"key":"action","value":"send"},{"key":"sender","value":"x"}]}]}])");
  // Empty values and attribute-less events leave their keys out; the log keys stay.
  ABCIMessageLog sparse{0, "", {SE("t", {}), SE("u", {{"k", ""}})}};
  // The omissions come from kOmitEmpty on the attributes and value fields; msg_index and log lack
  // it, so 0 and "" are written.
  EXPECT_EQ(String(ABCIMessageLogs{{sparse}}),
            R"([{"msg_index":0,"log":"","events":[{"type":"t"},{"type":"u","attributes":[{"key":"k"}]}]}])");
}

}  // namespace
}  // namespace zyx::sdk::types
