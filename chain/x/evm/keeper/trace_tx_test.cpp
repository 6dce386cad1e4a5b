/*
 * Runs transaction traces through the keeper and checks the returned JSON or error text. Each test
 * builds a fresh environment whose constructor funds a sender, installs small contracts and saves
 * them as version 1. Requests then name block 2, so the trace starts from that saved state. A
 * transaction is signed, encoded with the same codec the keeper decodes with, and wrapped in
 * Base64 before it goes in. The cases cover refused requests, the default step logger, JavaScript
 * tracers with their time-outs, and the state the keeper is left in.
 */
#include <gtest/gtest.h>

#include "chain/crypto/keys.h"
#include "chain/x/evm/keeper/keeper_test.h"
#include "chain/x/evm/types/codec.h"
#include "chain/x/evm/types/msg_ethereum_tx.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/encoding/base64.h"
#include "libs/evm/evm_test_util.h"

namespace zyx::chain::evm::keeper {
namespace {

using testing_support::Addr;
using testing_support::KeeperEnv;

// The node's transaction codec: standard and Ethereum transactions.
const amino::Codec& TxCodec() {
  // Built once on first use. The release leaves the codec alive for the rest of the process, so
  // references to it and the pointer held by a keeper stay valid.
  static const amino::Codec* cdc = [] {
    auto c = sdk::codec::New();
    sdk::types::RegisterCodec(*c);
    sdk::auth::types::RegisterCodec(*c);
    types::RegisterCodec(*c);
    sdk::codec::RegisterCrypto(*c);
    return c.release();
  }();
  return *cdc;
}

std::string Base64(const std::vector<uint8_t>& b) { return encoding::Base64::Std().Encode(b); }

// Gives the form traceTx expects in a request: length-prefixed amino bytes in Base64. An encoding
// error is recorded as a test failure but does not stop the test.
std::string Encode(const std::shared_ptr<sdk::types::Tx>& tx) {
  auto bz = TxCodec().MarshalBinaryLengthPrefixed(tx);
  EXPECT_FALSE(bz.err) << bz.err.Text();
  return Base64(bz.value);
}

const eth::Address kContract = Addr(0xcc);
const eth::Address kReverter = Addr(0xdd);
const eth::Address kLooper = Addr(0xee);
const eth::Address kPlain = Addr(0xaa);

// A keeper whose committed version 1 holds a funded sender and three
// contracts: one storing 1 at slot 0, one that reverts, one that loops
// until its gas runs out.
struct TraceEnv : KeeperEnv {
  // A fixed key makes the sender the same on every run. As a member initialiser it is ready before
  // the constructor body signs its first transaction.
  crypto::ECDSAPrivateKey key = *crypto::PrivKeySecp256k1(std::vector<uint8_t>(32, 0x46)).ToECDSA();
  eth::Address sender{};

  TraceEnv() {
    // The keeper must decode with the codec that Encode writes with, so it replaces the one set by
    // KeeperEnv.
    k.cdc = &TxCodec();
    k.WithChainID(ctx);
    k.SetParams(ctx, statedb::DefaultParams());
    // The sender's address is not written down anywhere: a throwaway transaction is signed and the
    // address recovered from its signature. Chain id 8 must match the one used in Tx.
    auto probe = Tx(kPlain, 0);
    sender = probe->VerifySig(types::BigInt(8)).value;
    PutAccount(sender, 1000000);
    k.SetCode(ctx, kContract, ::zyx::evm::testing_support::Code("600160005500"));
    k.SetCode(ctx, kReverter, ::zyx::evm::testing_support::Code("60006000fd"));
    k.SetCode(ctx, kLooper, ::zyx::evm::testing_support::Code("5b600056"));
    // Commit moves the account and code changes into the stores, and SaveVersion then freezes them
    // as version 1. In the other order the saved version would lack the contracts.
    auto root = k.Commit(ctx, true);
    EXPECT_FALSE(root.err) << root.err.Text();
    ms->SaveVersion();
  }

  // Sends no value at gas price 1. It is signed for chain id 8, the id in the context, because
  // traceTx verifies against that.
  std::shared_ptr<types::MsgEthereumTx> Tx(const eth::Address& to, uint64_t nonce, uint64_t gas = 100000) {
    auto msg = std::make_shared<types::MsgEthereumTx>(
        types::newMsgEthereumTx(nonce, to, types::BigInt(0), gas, types::BigInt(1), {}));
    EXPECT_FALSE(msg->Sign(types::BigInt(8), key));
    return msg;
  }

  // Nonce 0 fits a sender that has sent nothing yet. Block 2 makes traceTx load version 1, and the
  // hash is 62 zeros plus "2b", which makes 64 hex digits or 32 bytes.
  statedb::TraceTxRequest Request(const eth::Address& to, std::shared_ptr<statedb::TraceConfig> cfg = nullptr,
                                  uint64_t gas = 100000) {
    statedb::TraceTxRequest req;
    req.Msg = Encode(Tx(to, 0, gas));
    req.TraceConfig = std::move(cfg);
    req.BlockNumber = 2;
    req.BlockHash = std::string(62, '0') + "2b";
    req.BlockTime = time::FromUnix(1600000000, 0);
    return req;
  }

  // Uses the environment's context unless another is given, and returns the response bytes as text
  // for comparison.
  errors::Result<std::string> Trace(const statedb::TraceTxRequest& req, const Context* at = nullptr) {
    auto resp = k.TraceTx(at ? *at : ctx, &req);
    if (resp.err) return resp.err;
    return std::string(resp.value->Data.begin(), resp.value->Data.end());
  }
};

// An empty time-out leaves the keeper's default limit in force.
std::shared_ptr<statedb::TraceConfig> Js(std::string tracer, std::string timeout = "") {
  auto cfg = std::make_shared<statedb::TraceConfig>();
  cfg->Tracer = std::move(tracer);
  cfg->Timeout = std::move(timeout);
  return cfg;
}

// Each request breaks one thing, and the exact error text shows which check caught it.
TEST(TraceTx, RequestChecksComeFirst) {
  TraceEnv env;
  EXPECT_EQ(env.k.TraceTx(env.ctx, nullptr).err.Text(), "rpc error: code = InvalidArgument desc = empty request");
  auto cfg = std::make_shared<statedb::TraceConfig>();
  cfg->Limit = -1;
  auto req = env.Request(kContract, cfg);
  req.BlockNumber = 99;  // nothing runs, so the missing version is never asked for
  EXPECT_EQ(
      env.Trace(req).err.Text(), "rpc error: code = InvalidArgument desc = output limit cannot be negative, got -1");

  req = env.Request(kContract);
  req.Msg = "not base64!";
  EXPECT_TRUE(env.Trace(req).err);
  const Context bad = env.ctx.WithChainID("abc");
  EXPECT_EQ(env.Trace(env.Request(kContract), &bad).err.Text(), "invalid chainid abc");
  req = env.Request(kContract);
  req.BlockNumber = 99;
  // Block 99 needs the state of version 98, while only version 1 was saved.
  EXPECT_EQ(env.Trace(req).err.Text(), "version 98 was not kept");
}

TEST(TraceTx, StepLoggerByDefault) {
  TraceEnv env;
  auto req = env.Request(kContract);
  // Undecodable predecessors are skipped.
  req.Predecessors =
      std::vector<std::string>{"%%%", Base64({1, 2, 3}), Encode(std::make_shared<sdk::auth::types::StdTx>())};
  // The three entries fail in different ways: text that is not Base64, bytes that are no
  // transaction, and a standard transaction where an Ethereum one is needed.
  auto out = env.Trace(req);
  ASSERT_FALSE(out.err) << out.err.Text();
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. It
  // stops before the first gas figure, which is left unchecked.
  EXPECT_EQ(out.value.rfind("{\"gas\":\"0\",\"failed\":false,\"returnValue\":\"\",\"structLogs\":[{\"pc\":\"0\","
                            "\"op\":\"PUSH1\",\"gas\":\"",
                            0),
            0u)
      << out.value;
  EXPECT_NE(out.value.find("\"depth\":\"1\""), std::string::npos);
  EXPECT_NE(out.value.find("\"gasCost\":\"3\""), std::string::npos);
  EXPECT_NE(out.value.find("\"storage\":{\"0000000000000000000000000000000000000000000000000000000000000000\":"
                           "\"0000000000000000000000000000000000000000000000000000000000000001\"}"),
            std::string::npos)
      << out.value;
  EXPECT_NE(out.value.find("\"stack\":["), std::string::npos);
  EXPECT_NE(out.value.find("\"memory\":["), std::string::npos);

  // The trace itself succeeds although the contract reverts; the outcome is in the record's failed
  // flag.
  auto reverted = env.Trace(env.Request(kReverter));
  ASSERT_FALSE(reverted.err) << reverted.err.Text();
  EXPECT_NE(reverted.value.find("\"failed\":true"), std::string::npos) << reverted.value;
}

TEST(TraceTx, JavaScriptTracers) {
  TraceEnv env;
  // Counted before any trace so the last checks can show that none of them added or removed a key
  // in the EVM store.
  auto evmBefore = testing_support::Entries(env.Store(env.evmKey));

  auto call = env.Trace(env.Request(kContract, Js("callTracer")));
  ASSERT_FALSE(call.err) << call.err.Text();
  EXPECT_EQ(call.value.rfind("{\"type\":\"CALL\",\"from\":\"0x", 0), 0u) << call.value;

  // A 1 ns limit stops a trace that runs code, but not a plain transfer.
  EXPECT_EQ(env.Trace(env.Request(kLooper, Js("callTracer", "1ns"), 1000000)).err.Text(),
            "rpc error: code = Internal desc = execution timeout");
  auto plain = env.Trace(env.Request(kPlain, Js("callTracer", "1ns")));
  EXPECT_FALSE(plain.err) << plain.err.Text();

  // Neither request gets as far as execution: the first has no valid duration, the second no valid
  // tracer source.
  EXPECT_TRUE(env.Trace(env.Request(kPlain, Js("callTracer", "soon"))).err);
  EXPECT_TRUE(env.Trace(env.Request(kPlain, Js("{not a tracer"))).err);
  // An exception in the script does not escape; it is kept by the tracer and comes back from
  // GetResult as an Internal error naming the function.
  auto throwing = env.Trace(env.Request(
      kContract, Js("{step: function() { throw new Error('no'); }, fault: function() {}, result: function() {}}")));
  EXPECT_EQ(
      throwing.err.Text(), "rpc error: code = Internal desc = Error: no    in server-side tracer function 'step'");

  // No opcode ran, so the tracer answers no value, which is not JSON: a
  // tracer error that says so, not the JSON reader's.
  auto none = env.Trace(env.Request(kPlain, Js("unigramTracer")));
  ASSERT_TRUE(none.err);
  EXPECT_NE(none.err.Text().find("tracer result is not JSON"), std::string::npos) << none.err.Text();

  // The keeper's own state database points at the traced transaction; the
  // stores are as they were.
  auto req = env.Request(kContract, Js("opcountTracer"));
  ASSERT_FALSE(env.Trace(req).err);
  EXPECT_EQ(env.k.BlockHash(env.ctx), eth::HexToHash(req.BlockHash));
  EXPECT_EQ(env.k.TxIndex(env.ctx), 0);
  EXPECT_EQ(testing_support::Entries(env.Store(env.evmKey)), evmBefore);
  // The traced contract writes 1 to slot 0, so a zero here shows the write stayed in the copied
  // database.
  EXPECT_EQ(env.k.GetState(env.ctx, kContract, eth::Hash{}), eth::Hash{});
}

}  // namespace
}  // namespace zyx::chain::evm::keeper
