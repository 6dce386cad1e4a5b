/*
 * These tests start from one valid node description, change it, and compare the result with exact
 * texts or bytes. The validation and compatibility tables hold a function per row that edits a
 * fresh copy, so rows cannot affect each other. The encoding tests fix the JSON and binary forms,
 * which peers must agree on, and then feed damaged input to the decoders.
 */
#include "core/consensus/vestragraph/p2p/node_info.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/p2p/codec.h"
#include "core/consensus/vestragraph/p2p/errors.h"
#include "core/consensus/vestragraph/p2p/ids_test.h"
#include "libs/amino/json/json.h"

namespace zyx::vestragraph::p2p {
namespace {

using testing_support::kID;

// Passes Validate as it stands, so an error in a table row comes from that row's change. Several
// tests spell out these values, such as block version 10 and channels 4020, and must be changed
// along with them.
DefaultNodeInfo Info() {
  return DefaultNodeInfo(NewProtocolVersion(7, 10, 1), kID, "tcp://0.0.0.0:26656", "test-chain", "0.32.1",
                         types::HexBytes{0x40, 0x20}, "node0", DefaultNodeInfoOther{"on", "tcp://0.0.0.0:26657"});
}

TEST(DefaultNodeInfo, Validate) {
  struct Case {
    const char* name;
    std::function<void(DefaultNodeInfo&)> change;
    std::string want;
  };
  std::vector<uint8_t> sixteen, seventeen;
  // Puts 0 to 15 in the first vector and 16 in the second. The next line places the first sixteen
  // in front, giving 0 to 16 with no repeats, so the 17-channel row can fail only on the count.
  for (uint8_t i = 0; i < 17; ++i) (i < 16 ? sixteen : seventeen).push_back(i);
  seventeen.insert(seventeen.begin(), sixteen.begin(), sixteen.end());
  // An empty text means the change is accepted. The rows show what may be blank: version, tx_index
  // and RPC address may be empty, though version and RPC address may not be only spaces, and the
  // moniker may be neither. Channel 0x40 is reported in decimal, as 64.
  const std::vector<Case> cases = {
      {"as built", [](DefaultNodeInfo&) {}, ""},
      {"16 channels", [&](DefaultNodeInfo& i) { i.Channels = sixteen; }, ""},
      {"17 channels", [&](DefaultNodeInfo& i) { i.Channels = seventeen; }, "info.Channels is too long (17). Max is 16"},
      {"duplicate channel", [](DefaultNodeInfo& i) { i.Channels = types::HexBytes{0x40, 0x20, 0x40}; },
       "info.Channels contains duplicate channel id 64"},
      {"no port", [](DefaultNodeInfo& i) { i.ListenAddr = "0.0.0.0"; },
       "invalid address (0.0.0.0): address 0.0.0.0: missing port in address"},
      {"bad ID", [](DefaultNodeInfo& i) { i.DefaultNodeID = "abc"; },
       "invalid address (abc@0.0.0.0:26656): encoding/hex: odd length hex string"},
      {"empty version", [](DefaultNodeInfo& i) { i.Version = ""; }, ""},
      {"spaces version", [](DefaultNodeInfo& i) { i.Version = "   "; },
       "info.Version must be valid ASCII text without tabs, but got    "},
      {"tab version", [](DefaultNodeInfo& i) { i.Version = "0.1\t"; },
       "info.Version must be valid ASCII text without tabs, but got 0.1\t"},
      {"spaces moniker", [](DefaultNodeInfo& i) { i.Moniker = "   "; },
       "info.Moniker must be valid non-empty ASCII text without tabs, but got    "},
      {"empty moniker", [](DefaultNodeInfo& i) { i.Moniker = ""; },
       "info.Moniker must be valid non-empty ASCII text without tabs, but got "},
      {"tab moniker", [](DefaultNodeInfo& i) { i.Moniker = "a\tb"; },
       "info.Moniker must be valid non-empty ASCII text without tabs, but got a\tb"},
      {"non-ASCII moniker", [](DefaultNodeInfo& i) { i.Moniker = "n\xc3\xa9"; },
       "info.Moniker must be valid non-empty ASCII text without tabs, but got n\xc3\xa9"},
      {"inner spaces moniker", [](DefaultNodeInfo& i) { i.Moniker = "my node"; }, ""},
      {"tx_index off", [](DefaultNodeInfo& i) { i.Other.TxIndex = "off"; }, ""},
      {"tx_index empty", [](DefaultNodeInfo& i) { i.Other.TxIndex = ""; }, ""},
      {"tx_index ON", [](DefaultNodeInfo& i) { i.Other.TxIndex = "ON"; },
       "info.Other.TxIndex should be either 'on', 'off', or empty string, got 'ON'"},
      {"empty rpc", [](DefaultNodeInfo& i) { i.Other.RPCAddress = ""; }, ""},
      {"spaces rpc", [](DefaultNodeInfo& i) { i.Other.RPCAddress = "  "; },
       "info.Other.RPCAddress=   must be valid ASCII text without tabs"},
  };
  for (const auto& c : cases) {
    DefaultNodeInfo info = Info();
    c.change(info);
    EXPECT_EQ(info.Validate().Text(), c.want) << c.name;
  }
}

// Each row may edit either side, since the check treats our channel list differently from the
// peer's.
TEST(DefaultNodeInfo, CompatibleWith) {
  const DefaultNodeInfo ours = Info();
  struct Case {
    const char* name;
    std::function<void(DefaultNodeInfo& ours, DefaultNodeInfo& peer)> change;
    std::string want;
  };
  // In the row with one common channel the lists 40 20 and 30 20 share only 20, and that is
  // enough. In the last row no channel is shared, yet the peer passes because our own list is
  // empty.
  const std::vector<Case> cases = {
      {"same", [](auto&, auto&) {}, ""},
      {"other P2P and App versions",
       [](auto&, DefaultNodeInfo& p) { p.ProtocolVersion = NewProtocolVersion(99, 10, 99); }, ""},
      {"other block version", [](auto&, DefaultNodeInfo& p) { p.ProtocolVersion.Block = 11; },
       "peer is on a different Block version. Got 11, expected 10"},
      {"other network", [](auto&, DefaultNodeInfo& p) { p.Network = "other"; },
       "peer is on a different network. Got other, expected test-chain"},
      {"one common channel", [](auto&, DefaultNodeInfo& p) { p.Channels = types::HexBytes{0x30, 0x20}; }, ""},
      {"no common channel", [](auto&, DefaultNodeInfo& p) { p.Channels = types::HexBytes{0x30}; },
       "peer has no common channels. Our channels: 4020 ; Peer channels: 30"},
      {"we list none",
       [](DefaultNodeInfo& o, DefaultNodeInfo& p) {
         o.Channels = {};
         p.Channels = types::HexBytes{0x30};
       },
       ""},
  };
  for (const auto& c : cases) {
    DefaultNodeInfo o = ours, p = ours;
    c.change(o, p);
    EXPECT_EQ(o.CompatibleWith(p).Text(), c.want) << c.name;
  }

  // A second implementation of the interface, needed only to reach the branch for a foreign type.
  // Its methods return plain defaults.
  struct OtherInfo final : NodeInfo {
    errors::Error CompatibleWith(const NodeInfo&) const override { return {}; }
    p2p::ID ID() const override { return ""; }
    errors::Result<p2p::NetAddress> NetAddress() const override { return p2p::NetAddress(); }
    errors::Error Validate() const override { return {}; }
  } other;
  // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
  // rest of the message is a demangled type name, which depends on the compiler.
  EXPECT_EQ(ours.CompatibleWith(other).Text().rfind("wrong NodeInfo type. Expected DefaultNodeInfo, got ", 0), 0u);
}

TEST(DefaultNodeInfo, NetAddress) {
  auto na = Info().NetAddress();
  ASSERT_FALSE(na.err);
  EXPECT_EQ(na->String(), kID + "@0.0.0.0:26656");
  EXPECT_EQ(Info().ID(), kID);
}

TEST(DefaultNodeInfo, JSONForm) {
  // The 64-bit versions are quoted strings, and the channel bytes 0x40 and 0x20 become the single
  // hex string 4020.
  const std::string want =
      "{\"protocol_version\":{\"p2p\":\"7\",\"block\":\"10\",\"app\":\"1\"},\"id\":\"" + kID +
      "\",\"listen_addr\":\"tcp://0.0.0.0:26656\",\"network\":\"test-chain\",\"version\":\"0.32.1\","
      "\"channels\":\"4020\",\"moniker\":\"node0\",\"other\":{\"tx_index\":\"on\",\"rpc_address\":\"tcp://0.0.0.0:26657\"}}";
  auto text = amino::json::MarshalJSON(Cdc(), Info());
  ASSERT_FALSE(text.err);
  EXPECT_EQ(text.value, want);

  // Every key stays, however empty.
  auto empty = amino::json::MarshalJSON(Cdc(), DefaultNodeInfo());
  ASSERT_FALSE(empty.err);
  EXPECT_EQ(empty.value,
            "{\"protocol_version\":{\"p2p\":\"0\",\"block\":\"0\",\"app\":\"0\"},\"id\":\"\",\"listen_addr\":\"\","
            "\"network\":\"\",\"version\":\"\",\"channels\":\"\",\"moniker\":\"\",\"other\":{\"tx_index\":\"\","
            "\"rpc_address\":\"\"}}");

  // Reads back the expected text rather than the produced one, so the decoder is checked against
  // the fixed form itself.
  DefaultNodeInfo back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(Cdc(), want, &back));
  EXPECT_EQ(back.Channels, (types::HexBytes{0x40, 0x20}));
  EXPECT_EQ(back.ProtocolVersion.Block, 10u);
  EXPECT_EQ(back.Other.RPCAddress, "tcp://0.0.0.0:26657");
  EXPECT_TRUE(amino::json::UnmarshalJSON(Cdc(), "{\"channels\":\"zz\"}", &back));
  // A version given as a bare number is refused; it has to be quoted, just as it is written.
  EXPECT_TRUE(amino::json::UnmarshalJSON(Cdc(), "{\"protocol_version\":{\"p2p\":7}}", &back));
}

TEST(DefaultNodeInfo, BinaryForm) {
  const DefaultNodeInfo info = Info();
  auto bz = info.Marshal();
  ASSERT_FALSE(bz.err);
  // Protocol versions as a nested record, then the fields in order; no prefix.
  const std::vector<uint8_t> head = {0x0a, 0x06, 0x08, 0x07, 0x10, 0x0a, 0x18, 0x01, 0x12, 40};
  // Fatal, because the next line builds an iterator head.size() bytes into the encoding and would
  // run past the end of a shorter one.
  ASSERT_GT(bz.value.size(), head.size());
  EXPECT_EQ(std::vector<uint8_t>(bz.value.begin(), bz.value.begin() + head.size()), head);
  EXPECT_EQ(info.Size(), static_cast<int>(bz.value.size()));

  DefaultNodeInfo back;
  ASSERT_FALSE(back.Unmarshal(bz.value));
  // Encoding the decoded record again must give the same bytes, which covers all fields without
  // comparing them singly.
  EXPECT_EQ(*back.Marshal(), bz.value);
  EXPECT_EQ(back.Moniker, "node0");
  EXPECT_EQ(back.Channels, info.Channels);

  // Only empty fields: no bytes at all.
  EXPECT_TRUE(DefaultNodeInfo().Marshal()->empty());

  // A buffer of five bytes gets the first five and the count 5, with no error. The larger buffer
  // further down gets the full encoding, and the count leaves out its ten spare bytes.
  std::vector<uint8_t> small(5);
  auto n = info.MarshalTo(small);
  ASSERT_FALSE(n.err);
  EXPECT_EQ(n.value, 5);
  EXPECT_EQ(small, std::vector<uint8_t>(bz.value.begin(), bz.value.begin() + 5));
  std::vector<uint8_t> big(bz.value.size() + 10);
  EXPECT_EQ(info.MarshalTo(big).value, static_cast<int>(bz.value.size()));

  // Peer bytes that do not decode are errors.
  for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{0x0a, 0x7f}, std::vector<uint8_t>{0x12, 0x05, 'a'},
                                          std::vector<uint8_t>{0xff}, std::vector<uint8_t>{0x0a, 0x02, 0x08, 0xff}}) {
    // The first two inputs promise more bytes than they hold: 127 with none following, and five
    // with one. The other two end inside a varint, since 0xff has its continuation bit set, once
    // at the top level and once in the nested record.
    DefaultNodeInfo junk;
    EXPECT_TRUE(junk.Unmarshal(bad));
  }
  // Mutated encodings: whatever a peer sends decodes or fails, never crashes.
  uint64_t x = 0x9e3779b97f4a7c15ULL;
  // The generator is a xorshift with a fixed non-zero seed, so a failing round can be repeated.
  // Zero would be useless as a seed, as the shifts and xors would keep it at zero.
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> m = bz.value;
    for (int k = 0; k < 3; ++k) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      // The position comes from the remainder of x and the new value from bits 32 to 39, so one
      // step supplies both.
      m[x % m.size()] = static_cast<uint8_t>(x >> 32);
    }
    // The new length runs from 0 to the full size, so records cut at any point are tried,
    // including an empty one and an uncut one.
    m.resize(x % (m.size() + 1));
    DefaultNodeInfo junk;
    // Only a record that decoded is validated, and the outcome is ignored: the point is that
    // Validate copes with odd field values, not what it says about them.
    if (!junk.Unmarshal(m)) (void)junk.Validate();
  }
}

}  // namespace
}  // namespace zyx::vestragraph::p2p
