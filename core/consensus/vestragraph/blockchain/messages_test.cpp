/*
 * Pins the wire bytes of the fast-sync messages and the split of work between decoding and
 * validation. Small block and frame helpers supply valid content, which the tests encode, decode
 * and compare, or spoil in one place to see which error comes back. Malformed input and the exact
 * edge of two size limits are covered too.
 */
#include "core/consensus/vestragraph/blockchain/messages.h"

#include <gtest/gtest.h>

#include <functional>

#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::blockchain {
namespace {

std::string Hex(const std::vector<uint8_t>& b) { return types::HexBytes(b).String(); }

// The transaction bytes are a parameter so that responseOfSize can grow the block; height 5
// reappears in the printed block response.
types::BlockPtr smallBlock(std::vector<uint8_t> tx = {1, 2, 3}) {
  return types::NewBlock({}, "chain", 5, 7, {}, {}, {}, {}, {}, {}, {}, {}, types::Txs{types::Tx(std::move(tx))}, {});
}

// A frame just complete enough to pass ValidateBasic. The one event sits both in the root and in
// Events; emptying Events makes validation fail, as a case below relies on.
std::shared_ptr<types::CdcFrame> smallFrame() {
  auto val = std::make_shared<types::Validator>();
  val->VotingPower = 1;
  auto fe = std::make_shared<types::FrameEvent>();
  fe->Core = std::make_shared<types::Event>();
  fe->Round = 7;
  auto root = types::NewRoot();
  root->Insert(fe);
  auto f = std::make_shared<types::CdcFrame>();
  f->Round = 7;
  f->Peers = {val};
  f->Roots = {types::FrameRoot{"AA", root}};
  f->Events = {fe};
  f->ValidatorSets = {types::FrameValidatorSet{0, {val}}};
  return f;
}

TEST(FastSyncMessages, HeightMessagesGoldenBytes) {
  struct Case {
    std::shared_ptr<BlockchainMessage> msg;
    std::string hex;
    std::string text;
  };
  // The hex is a four-byte type prefix, then key 08 (field 1, varint) and the height. For 300 the
  // low seven bits are 2C, which with the continuation bit give AC, and 300 >> 7 = 2 gives 02.
  const std::vector<Case> cases = {
      // Height 0 is omitted: the bare prefix.
      {std::make_shared<bcStatusResponseMessage>(0), "64E9C4BC", "[bcStatusResponseMessage 0]"},
      {std::make_shared<bcBlockRequestMessage>(300), "CBF96BD408AC02", "[bcBlockRequestMessage 300]"},
      {std::make_shared<bcNoBlockResponseMessage>(300), "8FB316DA08AC02", "[bcNoBlockResponseMessage 300]"},
      {std::make_shared<bcStatusRequestMessage>(1), "E4C857E40801", "[bcStatusRequestMessage 1]"},
      {std::make_shared<bcStatusResponseMessage>(300), "64E9C4BC08AC02", "[bcStatusResponseMessage 300]"},
  };
  for (const auto& c : cases) {
    const auto bz = encodeMsg(*c.msg);
    EXPECT_EQ(Hex(bz), c.hex) << c.text;
    EXPECT_EQ(c.msg->String(), c.text);
    auto back = decodeMsg(bz, 262149);
    ASSERT_FALSE(back.err) << back.err.Text();
    EXPECT_EQ(back.value->String(), c.text);
    EXPECT_FALSE(back.value->ValidateBasic());
  }
}

TEST(FastSyncMessages, NegativeHeightsDecodeThenFailValidation) {
  const std::vector<std::shared_ptr<BlockchainMessage>> msgs = {
      std::make_shared<bcBlockRequestMessage>(-1), std::make_shared<bcNoBlockResponseMessage>(-1),
      std::make_shared<bcStatusRequestMessage>(-1), std::make_shared<bcStatusResponseMessage>(-1)};
  for (const auto& m : msgs) {
    const auto bz = encodeMsg(*m);
    // A negative height is written as its 64-bit two's complement. At seven bits a byte, nine
    // bytes hold 63 bits, so -1 needs a tenth.
    ASSERT_EQ(bz.size(), 4u + 1u + 10u) << m->String();  // prefix, key, ten varint bytes
    auto back = decodeMsg(bz, 262149);
    ASSERT_FALSE(back.err) << back.err.Text();
    auto err = back.value->ValidateBasic();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "negative Height");
  }
}

TEST(FastSyncMessages, BlockResponseLayoutAndValidation) {
  bcBlockResponseMessage msg;
  msg.Block = smallBlock();
  msg.Frame = smallFrame();
  // The fifth byte checked below, 0A, is the key of field 1 with the length-delimited wire type: 1
  // << 3 | 2 = 10.
  const auto bz = encodeMsg(msg);
  // prefix, then field 1 (block) and field 2 (frame), each length-delimited.
  EXPECT_EQ(Hex({bz.begin(), bz.begin() + 5}), "833CAEF40A");
  auto back = decodeMsg(bz, 52428805);
  ASSERT_FALSE(back.err) << back.err.Text();
  // The prefix alone tells the decoder which concrete type to build; the cast checks that it chose
  // the right one.
  auto* got = dynamic_cast<bcBlockResponseMessage*>(back.value.get());
  ASSERT_NE(got, nullptr);
  EXPECT_FALSE(got->ValidateBasic());
  EXPECT_EQ(got->String(), "[bcBlockResponseMessage height 5 / round 7]");
  ASSERT_TRUE(got->Block);
  EXPECT_EQ(got->Block->Hash(), msg.Block->Hash());
  EXPECT_EQ(got->Frame->ToFrame().Hash(), msg.Frame->ToFrame().Hash());

  struct Case {
    const char* name;
    std::function<void(bcBlockResponseMessage&)> mutate;
    std::string err;
  };
  // Each case spoils one part of a valid message. In the last, the header keeps the hash of the
  // old transactions while the body holds another.
  const std::vector<Case> cases = {
      {"nil block", [](bcBlockResponseMessage& m) { m.Block = nullptr; }, "nil block"},
      {"frame without events", [](bcBlockResponseMessage& m) { m.Frame->Events.clear(); },
       "Frame.Events length equal 0"},
      {"absent frame", [](bcBlockResponseMessage& m) { m.Frame = nullptr; }, "nil frame"},
      {"body differs from header",
       [](bcBlockResponseMessage& m) { m.Block->Body = types::Txs{types::Tx(std::vector<uint8_t>{9})}; },
       "wrong Header.TxsHash"},
  };
  for (const auto& c : cases) {
    bcBlockResponseMessage m;
    m.Block = smallBlock();
    m.Frame = smallFrame();
    c.mutate(m);
    // Through the wire, as a peer's message arrives.
    auto dec = decodeMsg(encodeMsg(m), 52428805);
    // A spoiled message must still decode, so that the refusal is seen to come from ValidateBasic.
    ASSERT_FALSE(dec.err) << c.name << ": " << dec.err.Text();
    auto err = dec.value->ValidateBasic();
    ASSERT_TRUE(err) << c.name;
    EXPECT_NE(err.Text().find(c.err), std::string::npos) << c.name << ": " << err.Text();
  }
}

// A block response of exactly `size` encoded bytes.
std::vector<uint8_t> responseOfSize(size_t size) {
  size_t tx = size;
  for (;;) {
    bcBlockResponseMessage m;
    m.Block = smallBlock(std::vector<uint8_t>(tx, 0x5A));
    m.Frame = smallFrame();
    auto bz = encodeMsg(m);
    if (bz.size() == size) return bz;
    // Removes the surplus from the transaction and tries again: for size 1000, a first encoding of
    // 1400 bytes gives 1000 + 1000 - 1400 = 600. Length prefixes may shrink along with the
    // transaction, so one correction need not be enough. The size must leave room for the rest of
    // the message.
    tx = tx + size - bz.size();
  }
}

TEST(FastSyncMessages, SizeLimitComesBeforeDecoding) {
  for (size_t limit : {size_t{262149}, size_t{52428805}}) {
    auto bz = responseOfSize(limit);
    auto ok = decodeMsg(bz, limit);
    ASSERT_FALSE(ok.err) << limit << ": " << ok.err.Text();
    EXPECT_FALSE(ok.value->ValidateBasic());

    // One stray byte takes the message to limit + 1. The exact size text expected below shows that
    // the length was refused before the decoder met that byte.
    bz.push_back(0);
    auto over = decodeMsg(bz, limit);
    ASSERT_TRUE(over.err);
    EXPECT_EQ(
        over.err.Text(), "msg exceeds max size (" + std::to_string(limit + 1) + " > " + std::to_string(limit) + ")");
  }
}

TEST(FastSyncMessages, GarbageIsAnErrorNotACrash) {
  // The last two start with real prefixes: a block request that ends after its height key, and a
  // block response whose length varint FF promises another byte that never comes.
  for (const std::string hex : {"", "00", "DEADBEEF", "CBF96BD408", "833CAEF40AFF"}) {
    auto r = decodeMsg(testsupport::FromHex(hex), 262149);
    EXPECT_TRUE(r.err) << hex;
  }
}

}  // namespace
}  // namespace zyx::vestragraph::blockchain
