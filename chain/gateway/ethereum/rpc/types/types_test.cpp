/*
 * Checks the JSON forms, hash rules, transaction decoding, block objects and address locks of the
 * gateway's types. The pure conversions are tested on values alone, while the block tests run
 * against an AppNode with canned answers for height 4. Keys and Member read the produced JSON
 * back, so that key order and raw value text can be compared exactly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "chain/gateway/ethereum/evm/query.h"
#include "chain/gateway/ethereum/rpc/types/addr_locker.h"
#include "chain/gateway/ethereum/rpc/types/block.h"
#include "chain/gateway/ethereum/rpc/types/gateway_test.h"
#include "chain/gateway/ethereum/rpc/types/header.h"
#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc::types {
namespace {

namespace ts = testing_support;
using sdk::testutil::appnode::AppNode;

// Keeps the order of the members, so comparisons with a list also pin the order in which the keys
// are written.
std::vector<std::string> Keys(const std::string& object) {
  std::vector<std::string> keys;
  for (const auto& m : errors::Must(json::ObjectMembers(object))) keys.push_back(m.key);
  return keys;
}

// Returns the raw JSON text, so string values keep their quotes. A missing key gives "<absent>",
// which a test can tell from a member whose value is null.
std::string Member(const std::string& object, std::string_view key) {
  for (const auto& m : errors::Must(json::ObjectMembers(object))) {
    if (m.key == key) return std::string(m.raw);
  }
  return "<absent>";
}

TEST(BigJSON, SignedQuantities) {
  EXPECT_EQ(BigJSON(BigInt(0)), "\"0x0\"");
  EXPECT_EQ(BigJSON(BigInt(255)), "\"0xff\"");
  EXPECT_EQ(BigJSON(BigInt(-3)), "\"-0x3\"");
  // This is 2 to the power 128, the first value that needs a third 64-bit limb: a single 1 digit
  // and 32 zeros that must not be trimmed.
  EXPECT_EQ(
      BigJSON(*BigInt::Parse("340282366920938463463374607431768211456")), "\"0x100000000000000000000000000000000\"");
  EXPECT_EQ(ParseBigJSON("\"0x1f\"").value, BigInt(31));
  EXPECT_TRUE(ParseBigJSON("\"0x01\"").err);
  EXPECT_TRUE(ParseBigJSON("\"12\"").err);
}

TEST(HashRules, HashAndRootOverlay) {
  const std::vector<uint8_t> longer(40, 7), shorter = {1, 2};
  EXPECT_EQ(HashFromBytes({}), ::zyx::ethereum::Hash{});
  // Of the 40 input bytes the first 8 are dropped; since all are 7, the result is 32 sevens.
  EXPECT_EQ(HashFromBytes(longer), ::zyx::ethereum::BytesToHash(std::vector<uint8_t>(32, 7)));
  EXPECT_EQ(HashFromBytes(shorter)[31], 2);
  EXPECT_EQ(HashFromBytes(shorter)[0], 0);
  EXPECT_EQ(RootFromBytes({}), EmptyRootHash());
  // A short value replaces only the trailing bytes of the empty trie root.
  auto r = RootFromBytes(shorter);
  // The empty trie root ends in b421, and the two input bytes turn that ending into 0102.
  EXPECT_EQ(::zyx::ethereum::HashHex(r), "0x56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e3630102");
  EXPECT_EQ(RootFromBytes(longer), ::zyx::ethereum::BytesToHash(std::vector<uint8_t>(32, 7)));
}

TEST(EthHeader, JSONRoundTripAndRequiredFields) {
  auto block = ts::MakeBlock(3, {});
  EthHeader h = LocalEthHeaderFromCorvane(*block->Header);
  // A non-empty value makes the round trip below cover the extra data too.
  h.Extra = {0xca, 0xfe};
  const std::string text = h.MarshalJSON();
  EXPECT_EQ(Keys(text), (std::vector<std::string>{"parentHash", "sha3Uncles", "miner", "stateRoot", "transactionsRoot",
                                                  "receiptsRoot", "logsBloom", "difficulty", "number", "gasLimit",
                                                  "gasUsed", "timestamp", "extraData", "mixHash", "nonce", "hash"}));
  EXPECT_EQ(Member(text, "number"), "\"0x3\"");
  EXPECT_EQ(Member(text, "sha3Uncles"), "\"0x1dcc4de8dec75d7aab85b567b6ccd41ad312451b948a7413f0a142fd40d49347\"");
  EXPECT_EQ(Member(text, "hash"), ::zyx::ethereum::hexutil::HashJSON(HashFromBytes(block->Header->Hash())));

  EthHeader back;
  // The marker must survive the parse, which shows that the field was left alone and not cleared.
  back.Hash.fill(9);  // "hash" is not read
  std::string with_base_fee = text;
  // Position 1 is just behind the opening brace, so the added member comes first and its trailing
  // comma joins it to the rest.
  with_base_fee.insert(1, R"("baseFeePerGas":"0x7",)");
  ASSERT_FALSE(back.UnmarshalJSON(with_base_fee));
  EXPECT_EQ(back.Hash[0], 9);
  // The hash has to be put back by hand before the two texts can be equal.
  back.Hash = h.Hash;
  EXPECT_EQ(back.MarshalJSON(), text);

  // Each required key missing, in order; optional keys may go.
  const char* required[] = {"parentHash", "sha3Uncles", "stateRoot", "transactionsRoot", "receiptsRoot", "logsBloom",
                            "difficulty", "number",     "gasLimit",  "gasUsed",          "timestamp",    "extraData"};
  for (const char* k : required) {
    // The full text is parsed again for each key, so exactly one required key is missing and the
    // message must name that one.
    auto tree = errors::Must(json::Parse(text));
    std::erase_if(tree.members, [&](const auto& m) { return m.first == k; });
    EthHeader e;
    EXPECT_EQ(e.UnmarshalJSON(json::Write(tree)).Text(), std::string("missing required field '") + k + "' for Header");
  }
  auto tree = errors::Must(json::Parse(text));
  std::erase_if(
      tree.members, [](const auto& m) { return m.first == "miner" || m.first == "mixHash" || m.first == "nonce"; });
  EthHeader e;
  EXPECT_FALSE(e.UnmarshalJSON(json::Write(tree)));
  // A malformed value fails before the checks.
  EXPECT_TRUE(e.UnmarshalJSON(R"({"number":"zz"})"));
  // This object lacks parentHash as well, so a different message proves that the bad number was
  // reported first.
  EXPECT_NE(e.UnmarshalJSON(R"({"number":"zz"})").Text(), "missing required field 'parentHash' for Header");
}

TEST(Transaction, JSONShapes) {
  const auto to = ts::KeyAddress(2);
  auto call = ts::SignedTx(1, 4, to, 5);
  const auto hash = call.Hash();
  // The zero block hash makes this a pending transaction, whose three block fields are expected as
  // null below.
  auto pending = NewTransaction(call, hash, {}, 0, 0);
  ASSERT_FALSE(pending.err) << pending.err.Text();
  const std::string p = pending.value.MarshalJSON();
  EXPECT_EQ(Keys(p), (std::vector<std::string>{"blockHash", "blockNumber", "from", "gas", "gasPrice", "hash", "input",
                                               "nonce", "to", "transactionIndex", "value", "v", "r", "s"}));
  EXPECT_EQ(Member(p, "blockHash"), "null");
  EXPECT_EQ(Member(p, "blockNumber"), "null");
  EXPECT_EQ(Member(p, "transactionIndex"), "null");
  EXPECT_EQ(Member(p, "from"), ::zyx::ethereum::hexutil::AddressJSON(ts::KeyAddress(1)));
  EXPECT_EQ(Member(p, "to"), ::zyx::ethereum::hexutil::AddressJSON(to));
  EXPECT_EQ(Member(p, "nonce"), "\"0x4\"");
  EXPECT_EQ(Member(p, "v"), "\"0x33\"");  // 35 + 2 * 8, recovery id 0

  ::zyx::ethereum::Hash block_hash{};
  // Any non-zero hash will do; it is what makes the builder keep block number 7 and index 2.
  block_hash.fill(3);
  auto placed = NewRPCTransaction(call, block_hash, hash, 7, 2).MarshalJSON();
  EXPECT_EQ(Member(placed, "blockNumber"), "\"0x7\"");
  EXPECT_EQ(Member(placed, "transactionIndex"), "\"0x2\"");

  auto creation = ts::SignedTx(1, 0, std::nullopt, 0);
  EXPECT_EQ(Member(NewRPCTransaction(creation, block_hash, creation.Hash(), 1, 0).MarshalJSON(), "to"), "null");

  // Without replay protection the sender is refused by one builder only.
  auto legacy = ts::SignedTx(1, 0, to, 1, 21000, 0);
  // The same unprotected transaction goes through both builders: NewTransaction returns the
  // recovery error, while NewRPCTransaction still answers, with the zero address as sender.
  EXPECT_EQ(NewTransaction(legacy, legacy.Hash(), {}, 0, 0).err.Text(), "chainID cannot be zero");
  EXPECT_EQ(Member(NewRPCTransaction(legacy, {}, legacy.Hash(), 0, 0).MarshalJSON(), "from"),
            ::zyx::ethereum::hexutil::AddressJSON({}));
}

TEST(RawTx, DecoderErrors) {
  sdk::client::context::CLIContext ctx;
  ctx.Codec = ts::GatewayCodec();
  EXPECT_EQ(RawTxToEthTx(ctx, {}).err.Text(), "failed to unmarshal JSON bytes: tx parse error: txBytes are empty");
  // A standard transaction decodes without error here and is refused for its type, whereas
  // BytesToEthTx below gives one fixed message for the same bytes.
  EXPECT_EQ(RawTxToEthTx(ctx, ts::StdNodeTx(5)).err.Text(),
            "invalid transaction type *types.StdTx, expected *types.MsgEthereumTx");
  EXPECT_EQ(BytesToEthTx(ctx, ts::StdNodeTx(5)).err.Text(),
            "invalid transaction type, must be an amino encoded Ethereum transaction");
  auto ok = RawTxToEthTx(ctx, ts::NodeTx(ts::SignedTx(1, 0, std::nullopt, 0)));
  ASSERT_FALSE(ok.err) << ok.err.Text();
}

// Starts a node for each test and answers the bloom and consensus parameter queries for height 4.
// Blocks built by the tests must use that height to meet these answers.
class BlockObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = AppNode::Start();
    ctx =
        sdk::client::context::CLIContext{}.WithNodeURI(app->Remote()).WithCodec(ts::GatewayCodec()).WithTrustNode(true);
    evm::QueryBloomFilter bloom;
    // Setting only the top bit of the first byte gives a bloom whose text starts with 0x80, which
    // the block test looks for.
    bloom.Bloom[0] = 0x80;
    app->AnswerQuery("custom/evm/logsBloom/4", [bloom](const auto&) { return ts::RecordAnswer(bloom); });
    app->Node().Answer(
        "consensus_params",
        R"({"block_height":"4","consensus_params":{"event":{"max_gas":"-1","max_bytes":"100","time_iota_ms":"1000"},"validator":{"pub_key_types":["ed25519"]}}})");
  }
  std::unique_ptr<AppNode> app;
  sdk::client::context::CLIContext ctx;
};

TEST_F(BlockObjectTest, TwentyKeysNullsAndGas) {
  auto eth1 = ts::SignedTx(1, 0, ts::KeyAddress(2), 1, 30000);
  auto eth2 = ts::SignedTx(1, 1, std::nullopt, 0, 50000);
  // The standard transaction sits between two Ethereum ones on purpose: it has to hold its place
  // in the list, so that the last one keeps index 2.
  auto block = ts::MakeBlock(4, {ts::NodeTx(eth1), ts::StdNodeTx(7), ts::NodeTx(eth2)});
  block->Header->LastBlockID.Hash = {};

  auto hashes = EthBlockFromCorvane(ctx, *block, false);
  ASSERT_FALSE(hashes.err) << hashes.err.Text();
  EXPECT_EQ(
      Keys(hashes.value),
      (std::vector<std::string>{
          "difficulty",
          "extraData",
          "gasLimit",
          "gasUsed",
          "hash",
          "logsBloom",
          "miner",
          "mixHash",
          "nonce",
          "number",
          "parentHash",
          "receiptsRoot",
          "sha3Uncles",
          "size",
          "stateRoot",
          "timestamp",
          "totalDifficulty",
          "transactions",
          "transactionsRoot",
          "uncles"}));
  // The node's max_gas of -1 means no limit and is shown as 2 to the power 32 minus 1.
  EXPECT_EQ(Member(hashes.value, "gasLimit"), "\"0xffffffff\"");
  // Without full transactions the gas is not summed, so the same block shows 0 here and 80000
  // below.
  EXPECT_EQ(Member(hashes.value, "gasUsed"), "\"0x0\"");
  EXPECT_EQ(Member(hashes.value, "parentHash"), ::zyx::ethereum::hexutil::HashJSON({}));
  EXPECT_EQ(Member(hashes.value, "transactionsRoot"),
            ::zyx::ethereum::hexutil::HashJSON(::zyx::ethereum::BytesToHash(std::vector<uint8_t>(32, 0xbb))));
  EXPECT_EQ(Member(hashes.value, "receiptsRoot"), ::zyx::ethereum::hexutil::HashJSON(EmptyRootHash()));
  EXPECT_EQ(Member(hashes.value, "number"), "\"0x4\"");
  EXPECT_EQ(Member(hashes.value, "transactions"), "[" + ::zyx::ethereum::hexutil::HashJSON(eth1.Hash()) + ",null," +
                                                      ::zyx::ethereum::hexutil::HashJSON(eth2.Hash()) + "]");
  EXPECT_EQ(Member(hashes.value, "logsBloom").substr(0, 5), "\"0x80");

  auto full = EthBlockFromCorvane(ctx, *block, true);
  ASSERT_FALSE(full.err) << full.err.Text();
  EXPECT_EQ(Member(full.value, "gasUsed"), "\"0x13880\"");  // 30000 + 50000
  const std::string tx_list = Member(full.value, "transactions");
  auto txs = errors::Must(json::ArrayElements(tx_list));
  ASSERT_EQ(txs.size(), 3u);
  EXPECT_EQ(txs[1], "null");
  EXPECT_EQ(Member(std::string(txs[2]), "to"), "null");
  EXPECT_EQ(Member(std::string(txs[2]), "transactionIndex"), "\"0x2\"");

  EXPECT_EQ(GetBlockCumulativeGas(*ts::GatewayCodec(), *block, 0), 0u);
  // The index is exclusive and standard transactions count too: 30000 + 7 before index 2. An index
  // past the end adds up the whole block, 30000 + 7 + 50000.
  EXPECT_EQ(GetBlockCumulativeGas(*ts::GatewayCodec(), *block, 2), 30007u);
  EXPECT_EQ(GetBlockCumulativeGas(*ts::GatewayCodec(), *block, 99), 80007u);
}

TEST_F(BlockObjectTest, BloomAnswerThatDoesNotDecodeIsABrokenInvariant) {
  // The bytes after the closing brace make the bloom answer undecodable. The failure must come as
  // a thrown Panic and not as an error in the result.
  app->AnswerQuery("custom/evm/logsBloom/4",
                   [](const auto&) { return sdk::testutil::appnode::QueryAnswer::Value({'{', '}', 'x'}); });
  auto block = ts::MakeBlock(4, {});
  EXPECT_THROW((void)EthBlockFromCorvane(ctx, *block, false), errors::Panic);
}

TEST(AddrLocker, OtherAddressesGoOn) {
  AddrLocker locker;
  ::zyx::ethereum::Address a{}, b{};
  b.fill(1);
  // The main thread keeps this address locked while the other thread locks and unlocks b.
  locker.LockAddr(a);
  std::atomic<bool> b_done{false};
  std::thread t([&] {
    locker.LockAddr(b);
    locker.UnlockAddr(b);
    b_done = true;
  });
  t.join();  // would hang if b waited for a
  EXPECT_TRUE(b_done);
  std::atomic<int> stage{0};
  std::thread waiter([&] {
    locker.LockAddr(a);
    stage = 2;
    locker.UnlockAddr(a);
  });
  // Stage is set to 1 before the lock is released, so the waiter's 2 must come last. If the waiter
  // could enter early, its 2 might be overwritten by this 1.
  stage = 1;
  locker.UnlockAddr(a);
  waiter.join();
  EXPECT_EQ(stage, 2);

  // One address's holders exclude each other (a plain counter; TSan checks).
  int counter = 0;
  // Four workers adding 1000 each must reach 4000; overlapping holders could lose increments of
  // the plain int.
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        locker.LockAddr(a);
        ++counter;
        locker.UnlockAddr(a);
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(counter, 4000);
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::types
