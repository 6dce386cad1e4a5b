// The gateway served over HTTP and asked by ethers, the library Ethereum
// tools are built on.
#include <gtest/gtest.h>

#include <thread>

#include "chain/gateway/ethereum/evm/query.h"
#include "chain/gateway/ethereum/evm/return_data.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/eth_test.h"
#include "chain/gateway/ethereum/rpc/types/ethers_test.h"
#include "chain/gateway/ethereum/rpc/types/transaction.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "libs/crypto/sha256/sha256.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "libs/testsupport/source_dir.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth {
namespace {

namespace ts = ::zyx::chain::gateway::ethereum::rpc::testing_support;
namespace lserver = vestragraph::rpc::lib::server;
using sdk::testutil::appnode::QueryAnswer;
using testing_support::EthFixture;
using vestragraph::rpc::client::testnode::Reply;

using ts::EthersMissing;
using ts::RunEthersScript;

// Puts a real HTTP listener in front of the fixture's JSON-RPC server, so a script reaches the
// service as an outside client would. MakeAPI must have run first, since RunScript takes its
// handler from `srv`.
class EthersEndToEnd : public EthFixture {
 protected:
  // Serves the service over HTTP on loopback while ethers runs the script
  // with the gateway's URL and `args`; its output (both streams).
  std::string RunScript(const std::string& script, const std::string& args) {
    auto cfg = lserver::DefaultConfig();
    // Port 0 lets the system pick a free port, so parallel runs do not collide; Addr() below gives
    // the script the address to use.
    auto ln = lserver::Listen("tcp://127.0.0.1:0", cfg);
    EXPECT_FALSE(ln.err) << ln.err.Text();
    if (ln.err) return "";
    // The server call blocks, so it gets its own thread. The lambda borrows `ln`, `cfg` and `srv`
    // by reference, hence the join before this method returns.
    std::thread serving([&] {
      static_cast<void>(lserver::StartHTTPServer(*ln.value, srv->HTTPHandler(), log::Logger(), cfg));
    });  // ends at Close
    const std::string path =
        std::string(testsupport::SourceDir()) + "/chain/gateway/ethereum/rpc/namespaces/eth/testdata/" + script;
    const std::string out = RunEthersScript(path, "http://" + ln.value->Addr() + " " + args);
    // Closing the listener is what ends the serving thread, so it must come before the join, which
    // would otherwise wait forever.
    ln.value->Close();
    serving.join();
    return out;
  }
};

// Reads only: each value the script prints must trace back to a record canned here or in the
// fixture's SetUp.
TEST_F(EthersEndToEnd, CannedAnswers) {
  if (EthersMissing()) GTEST_SKIP() << "ethers or node not installed (scripts/install-deps)";
  const auto addr = ts::KeyAddress(1);
  const std::string checksum = ::zyx::ethereum::AddressHex(addr);
  SetBalance(addr, "1000000000000000000");
  app->SetAccount(Acc(addr), 1, 3);
  evm::QueryResCode code;
  code.Code = {0x60, 0x80, 0x60, 0x40};
  AnswerRecord("custom/evm/code/" + checksum, code);
  evm::QueryResStorage storage;
  storage.Value = std::vector<uint8_t>(32, 0);
  // The last byte of a 32-byte big-endian word, so the slot reads as 42 and prints with 2a at its
  // end.
  storage.Value[31] = 0x2a;
  AnswerRecord("custom/evm/storage/" + checksum + "/0x1", storage);
  MakeAPI();
  // The text is compared whole, so field order and the closing newline count too. Chain id 8 comes
  // from the fixture's status answer, nonce 3 from SetAccount above.
  EXPECT_EQ(RunScript("ethers_check.js", checksum),
            R"({"chainId":"8","blockNumber":9,"balance":"1000000000000000000","nonce":3,"code":"0x60806040",)"
            R"("storage":"0x000000000000000000000000000000000000000000000000000000000000002a"})"
            "\n");
}

#ifndef __SANITIZE_THREAD__  // the system's grpc++ is not built for TSan
// Runs a send and several reads in one script, then checks both what the broadcast service
// received and what ethers printed.
TEST_F(EthersEndToEnd, SignsSendsAndReads) {
  if (EthersMissing()) GTEST_SKIP() << "ethers or node not installed (scripts/install-deps)";
  // Has to precede MakeAPI: it sets the gRPC client in `ctx`, and the service is built over the
  // context as it stands then.
  StartBroadcast();
  const auto sender = ts::KeyAddress(1), to = ts::KeyAddress(2);
  SetBalance(sender, "1000000000000000000");
  app->SetAccount(Acc(sender), 1, 3);

  // A transaction already in block 5 for the reads.
  const auto canned = ts::SignedTx(3, 7, to, 9);
  const auto canned_bytes = ts::NodeTx(canned);
  // The node files a transaction under the SHA-256 of its encoded bytes, while ethers asks by the
  // Ethereum hash; SetPair links the two.
  const auto node_hash = ::zyx::crypto::sha256::Sum(canned_bytes);
  SetPair(canned.Hash(), std::vector<uint8_t>(node_hash.begin(), node_hash.end()));
  // Only height 5 has a block; other heights get a null one.
  ts::ServeBlocks(*app, [&](int64_t h) { return h == 5 ? ts::MakeBlock(5, {canned_bytes}) : nullptr; });
  // Answers a "tx" query whatever its parameters are, so the test does not check which hash was
  // asked for.
  app->Node().AnswerWith("tx", [&](const std::string&) {
    return Reply::Result(ts::TxAnswer(canned_bytes, 5, 0, 0, 21000, evm::EncodeReturnData({}, {}, {})));
  });
  AnswerRecord("custom/evm/txLogs/" + ::zyx::ethereum::HashHex(canned.Hash()), evm::QueryETHLogs{});

  // Calls and estimates: the simulation returns one word, 42, using 21000.
  sdk::types::SimulationResponse sim;
  sim.GasInfo.GasUsed = 21000;
  sim.Result = std::make_shared<sdk::types::Result>();
  ::zyx::ethereum::Bytes word(32, 0);
  // 42 is 0x2a, the final byte of the word that the expected "call" result shows.
  word[31] = 42;
  sim.Result->Data = evm::EncodeReturnData({}, {}, word);
  const auto sim_bytes = errors::Must(ts::GatewayCodec()->MarshalBinaryBare(sim));
  app->AnswerQuery("app/simulate", [sim_bytes](const auto&) { return QueryAnswer::Value(sim_bytes); });

  KeyMap keys;
  // Keys are filed by address, so this one must belong to `sender`.
  keys[sender] = ts::Key(1);
  MakeAPI(keys);
  std::string priv = "0x";
  // Adds 32 bytes as 64 hex digits after the "0x", the first argument of the script.
  for (int i = 0; i < 32; ++i) priv += "01";
  const std::string out = RunScript(
      "ethers_send.js", priv + " " + ::zyx::ethereum::AddressHex(to) + " " + ::zyx::ethereum::HashHex(canned.Hash()));

  const auto sent = broadcast.Txs();
  // Exactly one transaction may reach the broadcast service; the script's output is attached
  // because a failure there shows up here as a wrong count.
  ASSERT_EQ(sent.size(), 1u) << out;
  auto msg = types::BytesToEthTx(ctx, sent[0]);
  ASSERT_FALSE(msg.err) << msg.err.Text();
  // Nonce 3 is the sequence SetAccount gave the sender.
  EXPECT_EQ(msg.value->Data.AccountNonce, 3u);
  // The signature must recover to the sender under chain id 8, the id the fixture's node reports.
  EXPECT_EQ(errors::Must(msg.value->VerifySig(bigint::BigInt(8))), sender);
  const std::string q = "\"";
  // The read part describes the canned transaction, not the sent one: SignedTx(3, 7, to, 9) gives
  // the address of key 3, nonce 7 and value 9.
  EXPECT_EQ(out, "{\"sameHash\":true,\"sent\":" + q + ::zyx::ethereum::HashHex(msg.value->Hash()) + q +
                     ",\"tx\":{\"hash\":" + q + ::zyx::ethereum::HashHex(canned.Hash()) + q + ",\"from\":" + q +
                     ::zyx::ethereum::AddressHex(ts::KeyAddress(3)) + q +
                     ",\"nonce\":7,\"blockNumber\":5,\"value\":\"9\"},"
                     "\"receipt\":{\"status\":1,\"gasUsed\":\"21000\",\"from\":" +
                     q + ::zyx::ethereum::AddressHex(ts::KeyAddress(3)) + q +
                     ",\"logs\":0},"
                     "\"call\":\"0x000000000000000000000000000000000000000000000000000000000000002a\","
                     "\"estimate\":\"21000\",\"signer\":true}\n");
}
#endif  // __SANITIZE_THREAD__

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth
