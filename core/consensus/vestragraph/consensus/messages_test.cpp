/*
 * Pins the byte form, size limit, validation and texts of the consensus messages, then checks two
 * shortcuts against the codec. The fixed-value tests compare against literal bytes and error
 * texts, so a changed field number, prefix or check order shows up at once. The two random tests
 * build messages from a seeded generator and take the codec's result as the reference: one for the
 * computed wire event size, the other for announcements read without decoding. Both print their
 * seed on failure and accept it back through an environment variable. The tests share only the two
 * helpers at the top.
 */
#include "core/consensus/vestragraph/consensus/messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <random>

namespace zyx::vestragraph::consensus {
namespace {

std::string hexOf(const std::vector<uint8_t>& b) { return types::HexBytes(b).String(); }

// Builds a new event on each call with a few short fields set, so a test may change its copy
// without touching another's.
types::EventPtr smallEvent() {
  auto ev = std::make_shared<types::Event>();
  ev->Index = 1;
  ev->CreatorPubkey = types::HexBytes(std::vector<uint8_t>{0xAA});
  ev->Parents.Self = "S";
  ev->Signature = types::HexBytes(std::vector<uint8_t>{0xBB});
  return ev;
}

TEST(Messages, GoldenBytesAndRoundTrip) {
  KnownsMessage knowns;
  knowns.From = "AB";
  knowns.Knowns = {{"P1", 3}, {"P2", -1}};
  SyncRequestMessage req;
  req.From = "AB";
  req.ID = "id";
  req.NeedEvents = {{"P1", 3}};
  SyncMessage sync;
  sync.ID = "id";
  sync.From = "AB";
  sync.Events = {types::WireEvent{smallEvent(), "OP", 7, 0, -1}};
  ProcessSigPoolMessage pool;

  struct Case {
    // Points at the messages declared above, which have to outlive the table.
    const Message* msg;
    std::string hex;
  };
  // In the first row, the second entry's length 0F is 15: four bytes for the text P2 with its key
  // and length, one key byte, and ten for -1. The pool message has no fields, so its four prefix
  // bytes are the whole encoding.
  const std::vector<Case> cases = {
      // prefix, From, two Knowns (-1 takes ten bytes)
      {&knowns, "A3F7690A0A02414212060A0250311003120F0A02503210FFFFFFFFFFFFFFFFFF01"},
      // prefix, From (1), ID (2), NeedEvents (3)
      {&req, "5B38B2590A024142120269641A060A0250311003"},
      {&pool, "BE0C7A08"},
  };
  for (const auto& c : cases) {
    const auto bz = encodeMsg(*c.msg);
    EXPECT_EQ(hexOf(bz), c.hex) << c.msg->String();
    auto back = decodeMsg(bz);
    ASSERT_FALSE(back.err) << back.err.Text();
    // Encoding the decoded message again covers all its encoded fields without naming them: a
    // field lost in decoding would shorten these bytes.
    EXPECT_EQ(hexOf(encodeMsg(*back.value)), c.hex);
  }

  // SyncMessage: ID first, then From, then the wire event.
  const auto bz = encodeMsg(sync);
  const std::string hex = hexOf(bz);
  // 24 hex digits are 12 bytes: four of prefix, then 0A 02 and "id", then 12 02 and "AB". The
  // other messages above put From in field 1, here it is field 2.
  EXPECT_EQ(hex.substr(0, 24), "3F0EED370A02696412024142");
  auto back = decodeMsg(bz);
  ASSERT_FALSE(back.err) << back.err.Text();
  // The decoder returns a base pointer, so the cast shows that the prefix selected the right type.
  // The null check has to stop the test, as the pointer is dereferenced next.
  auto* got = dynamic_cast<SyncMessage*>(back.value.get());
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->Events.size(), 1u);
  EXPECT_EQ(got->Events[0].Event->Hex(), sync.Events[0].Event->Hex());
  EXPECT_EQ(got->Events[0].OtherParentCreatorAddr, "OP");
  EXPECT_EQ(got->Events[0].TopologicalIndex, 7);
  EXPECT_EQ(got->Events[0].OtherParentIndex, -1);

  auto p = decodeMsg(encodeMsg(pool));
  ASSERT_FALSE(p.err);
  EXPECT_NE(dynamic_cast<ProcessSigPoolMessage*>(p.value.get()), nullptr);
  EXPECT_FALSE(p.value->ValidateBasic());
}

TEST(Messages, SizeLimitComesBeforeDecoding) {
  // A KnownsMessage of exactly maxMsgSize bytes: prefix 4, key 1, a 4-byte
  // length, the text.
  KnownsMessage big;
  // The text is 10485751 long, which needs a four-byte varint (2097152 up to 268435455), so the
  // overhead is 4 + 1 + 4 = 9 bytes and the total lands exactly on the limit.
  big.From.assign(maxMsgSize - 9, 'A');
  auto bz = encodeMsg(big);
  ASSERT_EQ(bz.size(), maxMsgSize);
  auto ok = decodeMsg(bz);
  ASSERT_FALSE(ok.err) << ok.err.Text();
  EXPECT_EQ(dynamic_cast<KnownsMessage*>(ok.value.get())->From.size(), maxMsgSize - 9);

  // One more character leaves the length varint at four bytes, so the message grows by exactly one
  // byte, to 10485761.
  big.From.push_back('A');
  auto over = decodeMsg(encodeMsg(big));
  EXPECT_EQ(over.err.Text(), "msg exceeds max size (10485761 > 10485760)");
  // Garbage over the limit never reaches the decoder either.
  std::vector<uint8_t> junk(maxMsgSize + 1, 0xFF);
  EXPECT_EQ(decodeMsg(junk).err.Text(), "msg exceeds max size (10485761 > 10485760)");
  // Five bytes pass the size check, so this error comes from decoding. Only its presence is
  // checked, not its text.
  EXPECT_TRUE(decodeMsg(std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0x05}).err);
}

TEST(Messages, Validation) {
  // The last two arguments are the self parent's index and then the other parent's; swapping them
  // would turn the cases on check order around.
  auto wire = [](types::EventPtr ev, int64_t self, int64_t other) { return types::WireEvent{ev, "", 0, self, other}; };
  struct Case {
    const char* name;
    std::shared_ptr<Message> msg;
    std::string err;
  };
  auto sync = [](std::string from, std::vector<types::WireEvent> evs, std::string id = "x") {
    auto m = std::make_shared<SyncMessage>();
    m->From = std::move(from);
    m->Events = std::move(evs);
    m->ID = std::move(id);
    return m;
  };
  auto req = [](std::string from, std::vector<Known> need, std::string id = "x") {
    auto m = std::make_shared<SyncRequestMessage>();
    m->From = std::move(from);
    m->NeedEvents = std::move(need);
    m->ID = std::move(id);
    return m;
  };
  auto knowns = [](std::string from, std::vector<Known> k) {
    auto m = std::make_shared<KnownsMessage>();
    m->From = std::move(from);
    m->Knowns = std::move(k);
    return m;
  };
  // Some rows break two rules at once, and the expected text then tells which check runs first. A
  // sync message reports its missing events before its empty From, while a request reports From
  // before its list. An index of -1 is accepted and -2 is the first one refused.
  const std::vector<Case> cases = {
      {"sync: events checked before From", sync("", {}), "Empty Events"},
      {"sync: empty From", sync("", {wire(smallEvent(), -1, -1)}), "Empty From"},
      {"sync: no event", sync("A", {wire(nullptr, -1, -1)}), "Empty Event"},
      {"sync: other parent first", sync("A", {wire(smallEvent(), -2, -2)}), "Negative OtherParentIndex"},
      {"sync: self parent", sync("A", {wire(smallEvent(), -2, 0)}), "Negative SelfParentIndex"},
      {"sync: -1 and -1 valid", sync("A", {wire(smallEvent(), -1, -1)}), ""},
      {"sync: empty ID valid", sync("A", {wire(smallEvent(), 0, 0)}, ""), ""},
      {"request: empty From", req("", {}), "Empty From"},
      {"request: empty NeedEvents", req("A", {}), "Empty NeedEvents"},
      {"request: empty ID valid", req("A", {{"P", -1}}, ""), ""},
      {"knowns: empty From", knowns("", {{"P", 1}}), "Empty From"},
      {"knowns: empty Knowns", knowns("A", {}), "Empty Knowns"},
      {"knowns: valid", knowns("A", {{"P", -1}}), ""},
  };
  for (const auto& c : cases) {
    auto err = c.msg->ValidateBasic();
    // An empty expected text stands for a message that passes validation.
    EXPECT_EQ(err ? err.Text() : "", c.err) << c.name;
  }
}

TEST(Messages, KnownConversionsAndTexts) {
  // A repeated participant keeps its last entry, not its highest: A is given 3 and then 1, and
  // ends at 1.
  auto m = toKnownMap({{"A", 3}, {"B", 5}, {"A", 1}});
  EXPECT_EQ(m, (KnownMap{{"A", 1}, {"B", 5}}));
  auto list = toKnowns(m);
  EXPECT_EQ(toKnownMap(list), m);

  KnownsMessage k;
  k.From = "F";
  k.Knowns = {{"A", 1}, {"B", -1}};
  EXPECT_EQ(k.String(), "[Knowns Message] From: F, Knowns: [ID:A Last:1 ID:B Last:-1]");
  SyncRequestMessage r;
  r.From = "F";
  r.NeedEvents = {{"A", 1}};
  EXPECT_EQ(r.String(), "[Sync Request Message] From: F, Events: [ID:A Last:1]");
  SyncMessage s;
  s.From = "F";
  // These wire events are left at their defaults; the text gives only their count.
  s.Events.resize(2);
  EXPECT_EQ(s.String(), "[Sync Message] From: F, Events: 2");
  EXPECT_EQ(ProcessSigPoolMessage{}.String(), "[Process Sig Pool Message] ");
}

// The size an answer weighs each event by, against the encoder, over seeded
// random wire events: fields at zero (left out) and not, lengths on both
// sides of each varint step, negative indexes (ten bytes), no event, an
// event with nothing set, and events hashed first (the length kept then).
TEST(Messages, WireEventSizeIsTheEncodedLength) {
  const uint64_t seed = std::getenv("ZYX_WIRE_SIZE_SEED")
                            ? std::strtoull(std::getenv("ZYX_WIRE_SIZE_SEED"), nullptr, 10)
                            : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZYX_WIRE_SIZE_SEED replays it)");
  std::mt19937_64 rng(seed);
  // Gives a value from 0 to n - 1. n must not be zero, as the remainder would be undefined.
  const auto pick = [&](uint64_t n) { return static_cast<size_t>(rng() % n); };
  // A length around a varint step, or small, or none.
  const auto length = [&]() -> size_t {
    static constexpr size_t kSteps[] = {0, 1, 127, 128, 16383, 16384};
    const size_t at = kSteps[pick(std::size(kSteps))];
    // Two times in three this is a step or one of its neighbours, such as 127, 128 or 129 around
    // the change from one length byte to two. At step 0 nothing is subtracted, since 0 - 1 would
    // wrap to a huge unsigned length.
    return pick(3) == 0 ? pick(40) : at + pick(3) - (at > 0 ? 1 : 0);
  };
  const auto bytes = [&](size_t n) {
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  };
  const auto text = [&](size_t n) {
    std::string t(n, 'A');
    for (auto& c : t) c = "0123456789ABCDEF"[pick(16)];
    return t;
  };
  const auto index = [&]() -> int64_t {
    switch (pick(6)) {
      case 0: return 0;
      case 1: return -1;
      case 2: return std::numeric_limits<int64_t>::min();
      case 3: return std::numeric_limits<int64_t>::max();
      case 4: return static_cast<int64_t>(pick(200));
      // Shifting by 0 to 63 bits spreads the values over all magnitudes, and so over the varint
      // lengths. Plain 64-bit draws would nearly all be very large.
      default: return static_cast<int64_t>(rng() >> pick(64));
    }
  };
  for (int i = 0; i < 400; ++i) {
    types::WireEvent w;
    if (pick(8) != 0) {
      auto ev = std::make_shared<types::Event>();
      if (pick(10) != 0) {  // otherwise an event with nothing set
        ev->Index = index();
        ev->CreatorPubkey = types::HexBytes(bytes(length()));
        ev->Parents.Self = text(length());
        ev->Parents.Other = text(length());
        for (size_t t = pick(4); t > 0; --t) ev->Txs.items.push_back(types::Tx(bytes(length())));
        for (size_t t = pick(3); t > 0; --t) {
          types::BlockSignature sig;
          sig.Signature.Validator = types::HexBytes(bytes(length()));
          sig.Signature.Sig = types::HexBytes(bytes(length()));
          sig.Height = index();
          ev->BlockSigs.push_back(std::move(sig));
        }
        if (pick(4) != 0)
          ev->TimeStamp =
              time::FromUnix(static_cast<int64_t>(pick(4'000'000'000)), static_cast<int64_t>(pick(1'000'000'000)));
        ev->Signature = types::HexBytes(bytes(length()));
        ev->Init = pick(2) == 0;
      }
      // Hashed only after the last field is set, so a length kept by the hash belongs to the
      // finished event. The other half of the events reach the size function unhashed.
      if (pick(2) == 0) static_cast<void>(ev->Hash());
      w.Event = std::move(ev);
    }
    w.OtherParentCreatorAddr = text(length());
    w.TopologicalIndex = index();
    w.SelfParentIndex = index();
    w.OtherParentIndex = index();
    const auto encoded = errors::Must(Cdc().MarshalBinaryBare(w));
    // Stops at the first mismatch; the event's number here and the traced seed are enough to find
    // it again.
    ASSERT_EQ(wireEventSize(w), encoded.size()) << "event " << i;
  }
}

// Announcements read in place against the codec, on seeded random messages
// as nodes write them and on damaged ones (a byte changed, cut short,
// grown, or another message's prefix): whatever the in-place read takes,
// the codec decodes to the same From and list, and the message passes its
// validation; what nodes write is always taken.
TEST(Messages, KnownsReadInPlaceAsTheCodecDecodes) {
  std::random_device device;
  uint64_t seed = (uint64_t(device()) << 32) | device();
  if (const char* given = std::getenv("ZYX_KNOWNS_SEED")) seed = std::strtoull(given, nullptr, 10);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZYX_KNOWNS_SEED replays it)");
  std::mt19937_64 rng(seed);
  const auto pick = [&](uint64_t n) { return static_cast<size_t>(rng() % n); };
  const auto text = [&](size_t n) {
    std::string s;
    // One character in four may be any byte value, zero and non-ASCII included, so the texts are
    // not limited to what an address looks like.
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(pick(4) == 0 ? pick(256) : 'A' + pick(6)));
    return s;
  };
  const auto index = [&]() -> int64_t {
    switch (pick(6)) {
      case 0: return 0;
      case 1: return -1;
      case 2: return std::numeric_limits<int64_t>::max();
      case 3: return std::numeric_limits<int64_t>::min();
      case 4: return static_cast<int64_t>(rng());
      default: return static_cast<int64_t>(pick(300));
    }
  };
  // Reused for all the messages, as the reactor reuses its own per thread: entries left over from
  // an earlier message would show up in the list comparison.
  KnownsView view;
  size_t taken = 0;
  for (int i = 0; i < 3000; ++i) {
    SCOPED_TRACE("message " + std::to_string(i));
    KnownsMessage m;
    // An empty From, like an empty list below, still encodes but fails validation, so even
    // undamaged messages include some that must be refused.
    m.From = pick(10) == 0 ? std::string() : text(pick(3) == 0 ? pick(200) : 40);
    for (size_t n = pick(8) == 0 ? 0 : pick(40); n > 0; --n) {
      m.Knowns.push_back(Known{pick(10) == 0 ? std::string() : text(pick(4) == 0 ? pick(150) : 40), index()});
    }
    std::vector<uint8_t> bz = encodeMsg(m);
    const bool asWritten = pick(3) != 0;
    if (!asWritten) {
      switch (pick(5)) {
        // The new byte can equal the old one, or change only a text, so a damaged message may
        // still be valid. The buffer is never empty here, as the prefix is always written.
        case 0: bz[pick(bz.size())] = static_cast<uint8_t>(rng()); break;
        case 1: bz.resize(pick(bz.size())); break;
        case 2:
          bz.insert(bz.begin() + static_cast<std::ptrdiff_t>(pick(bz.size() + 1)), static_cast<uint8_t>(rng()));
          break;
        case 3: bz.push_back(static_cast<uint8_t>(rng())); break;
        default: {
          // Carries the same From and list under the request's prefix, so a reader that ignored
          // the prefix could mistake it for an announcement.
          SyncRequestMessage other;
          other.From = m.From;
          other.ID = "id";
          other.NeedEvents = m.Knowns;
          bz = encodeMsg(other);
        }
      }
    }
    const bool inPlace = readKnownsInPlace(bz, view);
    const auto decoded = decodeMsg(bz);
    const auto* km = decoded.err ? nullptr : dynamic_cast<const KnownsMessage*>(decoded.value.get());
    const bool valid = km != nullptr && !km->ValidateBasic();
    if (asWritten) {
      // Undamaged bytes must give the same verdict both ways. Damaged ones are held to one
      // direction only: the in-place read may turn down what the codec accepts, but not the
      // reverse.
      EXPECT_EQ(inPlace, valid) << "bytes " << hexOf(bz);
    }
    if (!inPlace) continue;
    ++taken;
    // Also guards the lines below: valid implies that km is not null.
    ASSERT_TRUE(valid) << "taken in place, refused by the codec: " << hexOf(bz);
    EXPECT_EQ(std::string(view.From), km->From);
    std::vector<Known> got;
    for (const auto& k : view.Knowns) got.push_back(Known{std::string(k.Participant), k.LastIndex});
    EXPECT_EQ(got, km->Knowns) << "bytes " << hexOf(bz);
  }
  // About 2000 of the 3000 messages stay undamaged, and roughly three quarters of those have both
  // a From and a list, near 1500. The floor of 1000 leaves room for chance and still proves that
  // the comparisons above ran often.
  EXPECT_GT(taken, 1000u);  // the in-place read is the common path
}

}  // namespace
}  // namespace zyx::vestragraph::consensus
