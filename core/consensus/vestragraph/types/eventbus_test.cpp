/*
 * Drives the event bus end to end and then the event records' JSON form. Each bus test starts a
 * bus, subscribes with a query, publishes a record and takes the message from the subscription's
 * Out() to check the composite keys it carries. Subscribing comes before publishing, and the
 * subscriptions are buffered because one thread does both the sending and the receiving. The last
 * test needs no bus: it registers the records with a codec and takes them through JSON and back.
 */
#include "core/consensus/vestragraph/types/eventbus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libs/amino/json/json.h"
#include "libs/log/filter.h"
#include "libs/pubsub/query/query.h"

namespace zyx::vestragraph::types {
namespace {

// Takes the attributes as a list of pairs, not a map, so a test decides their order and can pass
// an empty key. Keys and values become raw bytes, the form the application's events hold them in.
abci::types::Event AppEvent(std::string type, std::vector<std::pair<std::string, std::string>> attrs) {
  abci::types::Event e;
  e.Type = std::move(type);
  for (auto& [k, v] : attrs) {
    kv::Pair p;
    p.Key = std::vector<uint8_t>(k.begin(), k.end());
    p.Value = std::vector<uint8_t>(v.begin(), v.end());
    e.Attributes.push_back(std::move(p));
  }
  return e;
}

struct Bus {
  std::unique_ptr<EventBus> bus = NewEventBusWithBufferCapacity(0);
  // An Error tests true when it holds a failure, so EXPECT_FALSE on a call means that it
  // succeeded; the tests below read the same way.
  Bus() { EXPECT_FALSE(bus->Start()); }
  ~Bus() {
    // A test may have stopped the bus itself, so the destructor stops it only while it still runs.
    if (bus->IsRunning()) (void)bus->Stop();
  }
  pubsub::SubscriptionPtr Sub(pubsub::QueryPtr q, int cap = 10) {
    // Every subscription goes under the one client id "test", so two calls on a bus count as one
    // client with two subscriptions.
    auto s = bus->Subscribe(sync::Context::Background(), "test", std::move(q), cap);
    EXPECT_FALSE(s.err) << s.err.Text();
    return s.value;
  }
};

// The subscription selects on an attribute of the application, not on "cv.event", so receiving
// anything shows that attributes of the block's events can be queried.
TEST(EventBus, NewBlockCompositeKeys) {
  Bus b;
  auto sub = b.Sub(pubsub::query::MustParse("transfer.sender = 'B'"));
  EventDataNewBlock data;
  // One well-formed event, one with an empty type, one whose type and key join to the bus's own
  // "cv.event", and one with an empty attribute key. The second and fourth must leave no key
  // behind.
  data.ResultBeginBlock.Events = {
      AppEvent("transfer", {{"recipient", "A"}, {"sender", "B"}}), AppEvent("", {{"lost", "x"}}),
      AppEvent("cv", {{"event", "X"}}), AppEvent("odd", {{"", "no key"}})};
  data.ResultEndBlock.Events = {AppEvent("transfer", {{"recipient", "C"}})};
  ASSERT_FALSE(b.bus->PublishEventNewBlock(data));
  auto m = sub->Out().Receive();
  ASSERT_TRUE(m);
  const pubsub::Events& ev = m->Events();
  // A repeated key collects its values in publishing order: "A" from the begin-block events, then
  // "C" from the end-block ones.
  EXPECT_EQ(ev.at("transfer.recipient"), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(ev.at("transfer.sender"), (std::vector<std::string>{"B"}));
  // The application's value comes before the bus's own.
  EXPECT_EQ(ev.at("cv.event"), (std::vector<std::string>{"X", "NewBlock"}));
  EXPECT_EQ(ev.count(".lost"), 0u);
  EXPECT_EQ(ev.count("lost"), 0u);
  EXPECT_EQ(ev.count("odd."), 0u);
  // Exactly transfer.recipient, transfer.sender and cv.event, so a malformed event cannot have
  // slipped in under some other spelling.
  EXPECT_EQ(ev.size(), 3u);
  // any_cast matches the exact stored type, so the message has to hold the base pointer
  // CVEventDataPtr; the concrete record is then found by dynamic_cast.
  auto data_out = std::any_cast<CVEventDataPtr>(m->Data());
  EXPECT_NE(dynamic_cast<const EventDataNewBlock*>(data_out.get()), nullptr);
}

// An empty transaction makes the expected hash a well-known constant, the SHA-256 of no bytes. One
// publish has to reach both the query by hash and the query for all transactions.
TEST(EventBus, TxKeysAndQueryFor) {
  Bus b;
  const Tx empty;
  auto by_hash = b.Sub(EventQueryTxFor(empty));
  auto all_tx = b.Sub(EventQueryTx());
  EXPECT_EQ(EventQueryTxFor(empty)->String(),
            "cv.event='Tx' AND tx.hash='E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855'");
  EventDataTx data;
  data.TxResult.Height = 7;
  data.TxResult.Tx = empty;
  ASSERT_FALSE(b.bus->PublishEventTx(data));
  for (auto* s : {&by_hash, &all_tx}) {
    auto m = (*s)->Out().Receive();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Events().at("tx.hash"),
              (std::vector<std::string>{"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"}));
    EXPECT_EQ(m->Events().at("tx.height"), (std::vector<std::string>{"7"}));
    EXPECT_EQ(m->Events().at("cv.event"), (std::vector<std::string>{"Tx"}));
  }
}

// Keeps the debug lines' messages and their "tx" items.
class TxItems final : public log::LoggerImpl {
 public:
  void Debug(std::string_view msg, log::Items items) const override {
    // Items alternate key and value; testing i + 1 leaves out a last key that has no value.
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
      if (items[i].text() == "tx") lines.emplace_back(std::string(msg), items[i + 1].text());
    }
  }
  void Error(std::string_view, log::Items) const override {}
  void Info(std::string_view, log::Items) const override {}
  // A derived logger writes to a fresh object, so `lines` holds only what is logged directly
  // through the logger given to the bus.
  log::Logger With(log::Items) const override { return log::Logger(std::make_shared<TxItems>()); }
  // Mutable because the logging methods are const.
  mutable std::vector<std::pair<std::string, std::string>> lines;
};

// A skipped application event names its transaction in a debug line; the
// text is built only when the line is written, and the published keys are
// the same either way.
TEST(EventBus, ASkippedEventNamesItsTransactionOnlyWhenDebugIsOn) {
  for (const bool debug : {true, false}) {
    SCOPED_TRACE(debug ? "debug" : "info");
    Bus b;
    auto impl = std::make_shared<TxItems>();
    // The filter sits in front of the recorder, and the test keeps `impl` to read the lines
    // afterwards.
    b.bus->SetLogger(log::NewFilter(log::Logger(impl), {debug ? log::AllowDebug() : log::AllowInfo()}));
    auto all_tx = b.Sub(EventQueryTx());
    EventDataTx data;
    data.TxResult.Height = 3;
    data.TxResult.Tx = Tx(std::vector<uint8_t>{0x01, 0xAB});
    data.TxResult.Result.Events = {AppEvent("", {{"lost", "x"}}), AppEvent("transfer", {{"sender", "B"}})};
    ASSERT_FALSE(b.bus->PublishEventTx(data));
    auto m = all_tx->Out().Receive();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Events().at("transfer.sender"), (std::vector<std::string>{"B"}));
    EXPECT_EQ(m->Events().size(), 4u);  // with cv.event, tx.hash and tx.height
    using Lines = std::vector<std::pair<std::string, std::string>>;
    // The bytes 0x01 0xAB appear as "Tx{01AB}"; at info level the filter holds the line back and
    // the list stays empty.
    const Lines want = debug ? Lines{{"Got an event with an empty type (skipping)", "Tx{01AB}"}} : Lines{};
    EXPECT_EQ(impl->lines, want);
  }
}

TEST(EventBus, ValidatorSetUpdatesAndStop) {
  Bus b;
  auto vals = b.Sub(EventQueryValidatorSetUpdates());
  auto attr = b.Sub(pubsub::query::MustParse("transfer.sender EXISTS"));
  ASSERT_FALSE(b.bus->PublishEventValidatorSetUpdates({}));
  auto m = vals->Out().Receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Events(), (pubsub::Events{{"cv.event", {"ValidatorSetUpdates"}}}));
  // TryReceive returns at once, which is what a check for "nothing delivered" needs; Receive would
  // wait for a message.
  EXPECT_FALSE(attr->Out().TryReceive());
  EXPECT_EQ(b.bus->NumClients(), 1);
  EXPECT_EQ(b.bus->NumClientSubscriptions("test"), 2);

  ASSERT_FALSE(b.bus->Stop());
  // After a stop, publishing succeeds and delivers nothing.
  EXPECT_FALSE(b.bus->PublishEventValidatorSetUpdates({}));
  EXPECT_FALSE(b.bus->PublishEventTx({}));
  EXPECT_FALSE(vals->Out().TryReceive());

  NopEventBus nop;
  EXPECT_FALSE(nop.PublishEventNewBlock({}));
  EXPECT_FALSE(nop.Subscribe(sync::Context::Background(), "x", EventQueryTx()));
  EXPECT_FALSE(nop.UnsubscribeAll(sync::Context::Background(), "x"));
}

TEST(EventData, CodecNamesAndJSON) {
  amino::Codec cdc;
  RegisterEventDatas(cdc);
  EventDataTx tx;
  tx.TxResult.Height = 3;
  tx.TxResult.Index = 1;
  tx.TxResult.Tx = Tx(std::vector<uint8_t>{1, 2});
  CVEventDataPtr data = std::make_shared<EventDataTx>(tx);
  auto json = amino::json::MarshalJSON(cdc, data);
  ASSERT_FALSE(json.err) << json.err.Text();
  // rfind with position 0 is a starts-with test, so fields after "tx" are free to change. The
  // 64-bit height is written as a string, the index as a number, and the bytes 1, 2 as base64
  // "AQI=".
  EXPECT_EQ(
      json.value.rfind(R"({"type":"corvane/event/Tx","value":{"TxResult":{"height":"3","index":1,"tx":"AQI=",)", 0), 0u)
      << json.value;

  // Decoding into the base pointer makes the "type" name choose the concrete record.
  CVEventDataPtr back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(cdc, json.value, &back));
  auto* got = dynamic_cast<const EventDataTx*>(back.get());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->TxResult.Height, 3);
  EXPECT_EQ(got->TxResult.Tx, tx.TxResult.Tx);

  for (const char* name :
       {"corvane/event/NewBlock", "corvane/event/NewBlockHeader", "corvane/event/ValidatorSetUpdates"}) {
    const std::string text = std::string(R"({"type":")") + name + R"(","value":{}})";
    CVEventDataPtr v;
    // An empty value object is accepted and still yields a record, with its fields left at their
    // defaults.
    EXPECT_FALSE(amino::json::UnmarshalJSON(cdc, text, &v)) << name;
    EXPECT_TRUE(v) << name;
  }
  CVEventDataPtr unknown;
  // A name that was never registered has to be an error, not a null record.
  EXPECT_TRUE(amino::json::UnmarshalJSON(cdc, R"({"type":"corvane/event/Nope","value":{}})", &unknown));
}

}  // namespace
}  // namespace zyx::vestragraph::types
