/*
 * Exercises the signing and sending calls of the eth namespace by name with JSON arguments,
 * against a fixture whose broadcast service records the transactions it is given. The fixture
 * gives one address an account with sequence 4, a balance and an unlocked key, and tests change
 * keys, configuration or client from there. Sent() decodes what the service received, so a test
 * can compare the answer to the caller with the transaction that really left. Whatever a newly
 * built API must see has to be set before MakeAPI is called.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "chain/gateway/ethereum/rpc/namespaces/eth/eth_test.h"
#include "chain/gateway/ethereum/rpc/types/transaction.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "chain/x/iam/types/codec.h"
#include "framework/chain-app/client/flags/flags.h"
#include "libs/cli/registry.h"
#include "libs/crypto/secp256k1/recovery.h"

#ifndef __SANITIZE_THREAD__  // the system's grpc++ is not built for TSan

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth {
namespace {

using testing_support::EthFixture;
namespace ts = ::zyx::chain::gateway::ethereum::rpc::testing_support;
namespace ethlib = ::zyx::ethereum;
namespace evmtypes = ::zyx::chain::evm::types;
namespace lserver = vestragraph::rpc::lib::server;

// A legacy transaction priced at the minimum, signed for `chain_id`.
evmtypes::MsgEthereumTx PricedTx(uint8_t key, uint64_t nonce, int64_t chain_id = 8) {
  // Sends the amount 1 with 21000 gas and no payload; kMinGasPrice is 1000000000, the lowest price
  // the send calls accept.
  auto msg =
      evmtypes::newMsgEthereumTx(nonce, ts::KeyAddress(2), bigint::BigInt(1), 21000, bigint::BigInt(kMinGasPrice), {});
  // The helper returns a value, so a signing error leaves it as an exception, not as a gtest
  // failure.
  if (auto err = msg.Sign(bigint::BigInt(chain_id), *ts::Key(key).ToECDSA()); err) throw err;
  return msg;
}

// Builds the whole parameter list for eth_sendRawTransaction: one quoted hex string of the RLP
// bytes inside a JSON array.
std::string RawArg(const evmtypes::MsgEthereumTx& msg) {
  return "[" + ethlib::hexutil::BytesJSON(msg.EncodeRLP()) + "]";
}

class SendTest : public EthFixture {
 protected:
  void SetUp() override {
    EthFixture::SetUp();
    StartBroadcast();
    // The last number is the sequence, which the sending tests expect back as nonce 4.
    app->SetAccount(Acc(ts::KeyAddress(1)), 3, 4);
    SetBalance(ts::KeyAddress(1), "1000000000000000000");
    KeyMap keys;
    keys[ts::KeyAddress(1)] = ts::Key(1);
    // This copy lets a test add a key and hand the enlarged set to SetKeys without losing key 1.
    keys_ = keys;
    MakeAPI(keys);
  }
  // The Ethereum transactions the broadcast service received.
  std::vector<std::shared_ptr<evmtypes::MsgEthereumTx>> Sent() {
    // An undecodable transaction fails the test and is left out, so the result can be shorter than
    // broadcast.Txs(). The order of arrival is kept, which lets tests look at back() for the
    // latest send.
    std::vector<std::shared_ptr<evmtypes::MsgEthereumTx>> out;
    for (const auto& bz : broadcast.Txs()) {
      auto tx = types::BytesToEthTx(ctx, bz);
      EXPECT_FALSE(tx.err) << tx.err.Text();
      if (!tx.err) out.push_back(tx.value);
    }
    return out;
  }
  std::string From() const { return Q(ts::KeyAddress(1)); }
  KeyMap keys_;
};

// Recovers the signer from the returned signature, once for four bytes of data and once for none,
// so the empty message is covered too.
TEST_F(SendTest, SignsTheStandardMessageHash) {
  for (const std::string data : {"0xdeadbeef", "0x"}) {
    const std::string answer = Call("eth_sign", "[" + From() + ",\"" + data + "\"]");
    auto sig = ethlib::hexutil::ParseBytesJSON(answer);
    ASSERT_FALSE(sig.err) << answer;
    ASSERT_EQ(sig.value.size(), 65u);
    ASSERT_TRUE(sig.value[64] == 27 || sig.value[64] == 28);
    // The answer carries 27 or 28 in its last byte while recovery takes 0 or 1, so 28 becomes 1
    // here.
    sig.value[64] -= 27;
    const auto bytes = errors::Must(ethlib::hexutil::Decode(data));
    auto pub = ::zyx::crypto::secp256k1::RecoverPubkey(ethlib::TextHash(bytes), sig.value);
    ASSERT_FALSE(pub.err);
    EXPECT_EQ(ethlib::PubkeyToAddress(pub.value), ts::KeyAddress(1));
    // Not a signature over the raw data's hash.
    auto raw = ::zyx::crypto::secp256k1::RecoverPubkey(ethlib::Keccak256Hash(bytes), sig.value);
    // Recovery from the wrong hash may fail outright or yield some unrelated key; either outcome
    // shows that the message prefix was part of what was signed.
    EXPECT_TRUE(raw.err || ethlib::PubkeyToAddress(raw.value) != ts::KeyAddress(1));
  }
  EXPECT_EQ(
      Call("eth_sign", "[" + Q(ts::KeyAddress(2)) + ",\"0x01\"]"), "error: authentication needed: password or unlock");
  // A key stored under another address is no unlocked key of that address.
  KeyMap wrong;
  wrong[ts::KeyAddress(2)] = ts::Key(3);
  api->SetKeys(wrong);
  EXPECT_EQ(
      Call("eth_sign", "[" + Q(ts::KeyAddress(2)) + ",\"0x01\"]"), "error: authentication needed: password or unlock");
}

TEST_F(SendTest, SendsWithTheAccountSequence) {
  // Neither a nonce nor a gas price is given, so both must be filled in: the nonce from the
  // sequence, 4, and the price from the minimum. The gas 0x5208 is 21000.
  const std::string args =
      "[{\"from\":" + From() + ",\"to\":" + Q(ts::KeyAddress(2)) + ",\"gas\":\"0x5208\",\"value\":\"0x1\"}]";
  const std::string hash = Call("eth_sendTransaction", args);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u) << hash;
  EXPECT_EQ(hash, Q(sent[0]->Hash()));
  EXPECT_EQ(sent[0]->Data.AccountNonce, 4u);
  EXPECT_EQ(sent[0]->Data.Price, bigint::BigInt(kMinGasPrice));
  EXPECT_EQ(errors::Must(sent[0]->VerifySig(bigint::BigInt(8))), ts::KeyAddress(1));

  // Two at once from one address run one after the other and, with the
  // first not committed, carry the same nonce.
  std::vector<std::string> answers(2);
  // Each thread writes its own element of answers, so the vector needs no lock; the joins come
  // before anything is read.
  std::thread a([&] { answers[0] = Call("eth_sendTransaction", args); });
  std::thread b([&] { answers[1] = Call("eth_sendTransaction", args); });
  a.join();
  b.join();
  sent = Sent();
  // The first send plus the two concurrent ones. The account in the fake app stays at sequence 4
  // after a broadcast, so all three carry the same nonce, and equal contents give equal hashes.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1]->Data.AccountNonce, 4u);
  EXPECT_EQ(sent[2]->Data.AccountNonce, 4u);
  EXPECT_EQ(answers[0], answers[1]);

  // A given nonce replaces the sequence; the node's refusal is its raw log.
  broadcast.Answer(5, "insufficient funds");
  EXPECT_EQ(Call("eth_sendTransaction", "[{\"from\":" + From() + ",\"to\":" + Q(ts::KeyAddress(2)) +
                                            ",\"gas\":\"0x5208\",\"nonce\":\"0x9\"}]"),
            "error: insufficient funds");
  // The service records a transaction even when it answers with a refusal, so the nonce 9 can
  // still be read back.
  EXPECT_EQ(Sent().back()->Data.AccountNonce, 9u);
}

TEST_F(SendTest, SubAccountSenderUsesTheMainSequence) {
  iam::types::RegisterModuleCodec();
  const auto sub = ts::KeyAddress(4);
  // Links the sub-account to the address of key 1, which is the one that has an account and a
  // sequence.
  iam::types::SubAccount record;
  record.Base->Address = Acc(sub);
  record.MainAddress.addr = Acc(ts::KeyAddress(1));
  const std::string json = errors::Must(amino::json::MarshalJSON(iam::types::ModuleCdc(), record));
  // The sub-account lookup is a query whose path ends in the address, so only this address gets a
  // record; the lookup for key 5 below finds no answer.
  app->AnswerQuery("custom/iam/subacc/" + Acc(sub).String(), [json](const auto&) {
    return sdk::testutil::appnode::QueryAnswer::Value(std::vector<uint8_t>(json.begin(), json.end()));
  });
  keys_[sub] = ts::Key(4);
  api->SetKeys(keys_);
  ASSERT_EQ(
      Call("eth_sendTransaction", "[{\"from\":" + Q(sub) + ",\"to\":" + Q(ts::KeyAddress(2)) + ",\"gas\":\"0x5208\"}]")
          .substr(0, 3),
      "\"0x");
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->Data.AccountNonce, 4u);  // the main account's sequence
  ASSERT_NE(sent[0]->SubAcc, nullptr);
  EXPECT_EQ(sent[0]->SubAcc->GetMainAddr(), Acc(ts::KeyAddress(1)));
  // Neither an account nor a sub-account: the sub-account query's error.
  keys_[ts::KeyAddress(5)] = ts::Key(5);
  api->SetKeys(keys_);
  // Key 5 is unlocked first, so the refusal comes from looking up the sender and not from the
  // missing-key check. Only the first 27 characters are compared, which is the fixed text before
  // the path.
  EXPECT_EQ(Call("eth_sendTransaction",
                 "[{\"from\":" + Q(ts::KeyAddress(5)) + ",\"to\":" + Q(ts::KeyAddress(2)) + ",\"gas\":\"0x5208\"}]")
                .substr(0, 27),
            "error: unknown query path: ");
}

TEST_F(SendTest, ArgumentRefusals) {
  const std::string to = ",\"to\":" + Q(ts::KeyAddress(2)) + ",\"gas\":\"0x5208\"";
  struct Case {
    std::string args;
    std::string want;
  };
  // In order: 0x3b9ac9ff is 999999999, one below the minimum; two different payload fields; no
  // recipient and no payload, which reads as an empty contract creation; and a sender whose key is
  // not unlocked.
  for (const auto& c : std::vector<Case>{
           {"{\"from\":" + From() + to + ",\"gasPrice\":\"0x3b9ac9ff\"}",
            "error: invalid gasprice: 999999999, must be greater than 1000000000"},
           {"{\"from\":" + From() + to + ",\"data\":\"0x01\",\"input\":\"0x02\"}",
            "error: both \"data\" and \"input\" are set and not equal. Please use \"input\" to pass transaction "
            "call data"},
           {"{\"from\":" + From() + "}", "error: contract creation without any data provided"},
           {"{\"from\":" + Q(ts::KeyAddress(2)) + to + "}", "error: authentication needed: password or unlock"},
       }) {
    EXPECT_EQ(Call("eth_sendTransaction", "[" + c.args + "]"), c.want);
  }
  // Checked before the first accepted call, so a refused request that was broadcast anyway would
  // show up here.
  EXPECT_TRUE(broadcast.Txs().empty());
  // Equal "data" and "input" pass; so does the minimum price itself.
  EXPECT_EQ(Call("eth_sendTransaction",
                 "[{\"from\":" + From() + to + ",\"gasPrice\":\"0x3b9aca00\",\"data\":\"0x01\",\"input\":\"0x01\"}]")
                .substr(0, 3),
            "\"0x");
  EXPECT_EQ(Sent().back()->Data.Payload, ethlib::Bytes{0x01});

  // Signing alone checks no price.
  const std::string signed_tx = Call("eth_signTransaction", "[{\"from\":" + From() + to + ",\"gasPrice\":\"0x1\"}]");
  std::string raw;
  // The answer is a JSON object. The member's raw text keeps its quotes, which is the form
  // ParseBytesJSON reads.
  for (const auto& m : errors::Must(json::ObjectMembers(signed_tx))) {
    if (m.key == "raw") raw = std::string(m.raw);
  }
  evmtypes::MsgEthereumTx back;
  ASSERT_FALSE(back.DecodeRLP(errors::Must(ethlib::hexutil::ParseBytesJSON(raw))));
  EXPECT_EQ(back.Data.Price, bigint::BigInt(1));
  // The single entry is the minimum-price send above; signing added nothing.
  EXPECT_EQ(broadcast.Txs().size(), 1u);
}

TEST_F(SendTest, RawTransactionRefusalsInOrder) {
  evmtypes::MsgEthereumTx bad_sig = PricedTx(1, 0);
  bad_sig.Data.S = bigint::BigInt(0);  // recovers no key
  const auto known = PricedTx(1, 1);
  // A non-empty value stored under the hash makes the transaction count as already on chain.
  SetPair(known.Hash(), {0x01});
  // Key 6 gets a balance below but, unlike key 1, no SetAccount call.
  const auto invalid_sender = PricedTx(6, 0);
  SetBalance(ts::KeyAddress(6), "10000000000000000000000000000000000000000");
  struct Case {
    std::string params;
    std::string want;
  };
  // The fixture's chain number is 8, so transactions signed for 0 and for 9 are both foreign. The
  // row before them is priced at 1 and must fail on the price.
  for (const auto& c : std::vector<Case>{
           {"[\"0x01\"]", "error: invalid tx:rlp decode failed"},
           {RawArg(ts::SignedTx(1, 0, ts::KeyAddress(2), 1)),
            "error: invalid gasprice: 1, must be greater than 1000000000"},
           {RawArg(PricedTx(1, 0, 0)), "error: invalid tx with different chainid (0)"},
           {RawArg(PricedTx(1, 0, 9)), "error: invalid tx with different chainid (9)"},
           {RawArg(known), "error: invalid tx: " + ethlib::HashHex(known.Hash()) + ", already exist on chain"},
           {RawArg(invalid_sender), "error: invalid account: " + ethlib::AddressHex(ts::KeyAddress(6))},
       }) {
    EXPECT_EQ(Call("eth_sendRawTransaction", c.params), c.want);
  }
  // Only the prefix is compared, since S = 0 just has to lead to some error.
  EXPECT_EQ(Call("eth_sendRawTransaction", RawArg(bad_sig)).substr(0, 7), "error: ");
  EXPECT_TRUE(broadcast.Txs().empty());

  // A good one is broadcast as its amino bytes; the answer is its Ethereum hash.
  const auto good = PricedTx(1, 2);
  // The empty value is the counterpart of the {0x01} stored for known: the lookup finds no
  // transaction, and the send goes on.
  SetPair(good.Hash(), {});
  EXPECT_EQ(Call("eth_sendRawTransaction", RawArg(good)), Q(good.Hash()));
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0]->Hash(), good.Hash());
}

// No gRPC service where --grpc-node points (a node without grpc_laddr):
// the send's error keeps gRPC's text and says what to set.
TEST_F(SendTest, AnUnreachableGRPCNodeIsNamedWithWhatToSet) {
  std::string addr;
  {
    ::zyx::vestragraph::rpc::grpc::testing_support::FakeBroadcast gone;
    ::zyx::vestragraph::rpc::grpc::testing_support::BroadcastServer served(gone);
    // The address is copied out while the server still runs. Borrowing a real port this way gives
    // a well-formed address that refuses connections once the scope ends.
    addr = served.Addr();
  }  // nothing listens there now
  // The flag supplies the address the hint names, and the client is pointed at the same one. Both
  // are set before MakeAPI so that the new API works with them.
  cli::Config().Set(sdk::client::flags::kFlagGrpcNode, addr);
  ctx.GrpcClient = ::zyx::vestragraph::rpc::grpc::StartGRPCClient(addr);
  MakeAPI(keys_);
  const auto tx = PricedTx(1, 0);
  SetPair(tx.Hash(), {});
  const std::string got = Call("eth_sendRawTransaction", RawArg(tx));
  EXPECT_TRUE(got.starts_with("error: rpc error: code = Unavailable desc = ")) << got;
  EXPECT_NE(got.find("; " + GRPCNodeHint(addr)), std::string::npos) << got;
  EXPECT_NE(got.find("grpc_laddr"), std::string::npos);
  // The configuration outlives this test, so the dead address must not stay in it.
  cli::Config().Reset();
}

TEST_F(SendTest, BackupEndpointTakesRawTransactions) {
  // The backup endpoint: an Ethereum JSON-RPC server on loopback.
  std::mutex mu;
  // Filled on the server's threads and read by the test, hence guarded by mu.
  std::vector<std::string> received;
  std::atomic<bool> fail{false};
  Server backup;
  Service eth;
  // Records the argument before deciding whether to fail, so a refused call is counted as well.
  // The answer "0x00" is deliberately no transaction hash: the caller must get the hash of its own
  // transaction instead.
  eth.push_back({"sendRawTransaction", 1, 1, [&](CallContext&, const Args& a) -> errors::Result<std::string> {
                   std::lock_guard lk(mu);
                   received.emplace_back(a.Raw(0));
                   if (fail) return errors::Error::New("backup refused");
                   return std::string("\"0x00\"");
                 }});
  ASSERT_FALSE(backup.RegisterName("eth", eth));
  auto cfg = lserver::DefaultConfig();
  // Port 0 lets the system choose a free port; Addr() then tells which one was taken.
  auto ln = lserver::Listen("tcp://127.0.0.1:0", cfg);
  ASSERT_FALSE(ln.err) << ln.err.Text();
  std::thread serving([&] {
    static_cast<void>(lserver::StartHTTPServer(*ln.value, backup.HTTPHandler(), log::Logger(), cfg));
  });  // ends at Close

  // The setting is needed only while the API is built, and it is cleared straight after. The
  // client created from it stays in use.
  cli::Config().Set("backup-rpc-server", std::string("http://") + ln.value->Addr());
  MakeAPI(keys_);
  cli::Config().Set("backup-rpc-server", std::string());
  ASSERT_NE(api->RPCClient(), nullptr);

  const auto tx = PricedTx(1, 0);
  SetPair(tx.Hash(), {});
  EXPECT_EQ(Call("eth_sendRawTransaction", RawArg(tx)), Q(tx.Hash()));
  fail = true;
  EXPECT_EQ(Call("eth_sendRawTransaction", RawArg(tx)), "error: backup refused");
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], ethlib::hexutil::BytesJSON(tx.EncodeRLP()));
  }
  EXPECT_TRUE(broadcast.Txs().empty());
  // eth_sendTransaction still goes to the node.
  EXPECT_EQ(
      Call("eth_sendTransaction", "[{\"from\":" + From() + ",\"to\":" + Q(ts::KeyAddress(2)) + ",\"gas\":\"0x5208\"}]")
          .substr(0, 3),
      "\"0x");
  EXPECT_EQ(broadcast.Txs().size(), 1u);
  // Close has to come before join, because the serving thread returns only then. The thread uses
  // locals of this test by reference, so it must end before they go.
  ln.value->Close();
  serving.join();
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth

#endif  // __SANITIZE_THREAD__
