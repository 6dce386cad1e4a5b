/*
 * Drives eth_call and eth_estimateGas against a test node whose "app/simulate" handler keeps the
 * bytes of each request and answers with a result the test prepared. A test first sets that result
 * with Simulate, then makes the call, then decodes the recorded transaction to see which caller,
 * gas and recipient the API sent. Calls to system contracts must end before the node, which the
 * count of recorded requests shows. The handler and the test body share the prepared result, the
 * error text and the requests under one mutex, which must be free while a call runs.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "chain/gateway/ethereum/evm/return_data.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/eth_test.h"
#include "chain/x/evm/types/msgs.h"
#include "chain/x/evm/types/tx_decoder.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/crypto/keys/db_keybase.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "framework/chain-app/x/auth/types/stdtx.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth {
namespace {

using sdk::testutil::appnode::QueryAnswer;
using testing_support::EthFixture;
namespace ts = ::zyx::chain::gateway::ethereum::rpc::testing_support;
namespace ethlib = ::zyx::ethereum;
namespace evmtypes = ::zyx::chain::evm::types;

ethlib::Address Filled(uint8_t b) {
  ethlib::Address a{};
  a.fill(b);
  return a;
}

// A sub-coin contract at 0x11.., a module contract at 0x22.. that refuses.
class FakeContracts : public SystemContracts {
 public:
  // PublicEthAPI::Call runs both queries before it looks at either answer, so each must return
  // nullopt for an address it does not own. An answer from this one wins over QueryModule.
  std::optional<errors::Result<ethlib::Bytes>> QuerySubCoin(const sdk::client::context::CLIContext&,
                                                            const ethlib::Address& to,
                                                            std::span<const uint8_t> data) const override {
    if (to != Filled(0x11)) return std::nullopt;
    // The second byte is the data's length, so four bytes of call data answer 0x5c04 and show that
    // the data arrived.
    return errors::Result<ethlib::Bytes>(ethlib::Bytes{0x5c, static_cast<uint8_t>(data.size())});
  }
  std::optional<errors::Result<ethlib::Bytes>> QueryModule(
      const sdk::client::context::CLIContext&, const ethlib::Address& to, std::span<const uint8_t>) const override {
    if (to != Filled(0x22)) return std::nullopt;
    // A present error ends the call; only nullopt from both queries leads on to the simulation.
    return errors::Result<ethlib::Bytes>(errors::Error::New("the contract parameter is invalid"));
  }
};

class CallTest : public EthFixture {
 protected:
  void SetUp() override {
    EthFixture::SetUp();
    // One local account, the fall-back caller.
    ::zyx::crypto::secp256k1::RegisterCodec();
    ::zyx::crypto::encoding::amino::RegisterCodec();
    sdk::codec::RegisterCodec();
    // The keyring must be in ctx before MakeAPI. Without one, accountAddresses lists nothing and
    // the fall-back caller stays the zero address.
    ctx.Keybase = sdk::crypto::keys::NewInMemory();
    const auto pub = LocalKey().PubKey();
    local = ethlib::BytesToAddress(pub->Address().Bytes());
    ASSERT_FALSE(ctx.Keybase->CreateOffline("local", pub, "secp256k1").err);
    // The request is stored before the error is chosen, so refused simulations count too. The
    // result is encoded at query time, so a test can change it between calls.
    app->AnswerQuery("app/simulate", [this](const sdk::testutil::appnode::Query& q) {
      std::lock_guard lk(mu);
      requests.push_back(q.data);
      if (!sim_error.empty()) return QueryAnswer::Error(1, "sdk", sim_error);
      const auto bz = errors::Must(ts::GatewayCodec()->MarshalBinaryBare(sim));
      return QueryAnswer::Value(bz);
    });
    MakeAPI();
    api->SetSystemContracts(std::make_shared<FakeContracts>());
  }
  // Wraps ret in the address, bloom and data layout that Call splits again. It leaves sim_error
  // alone, and a non-empty sim_error still wins over this result.
  void Simulate(uint64_t gas_used, ethlib::Bytes ret, std::string err_msg = "") {
    std::lock_guard lk(mu);
    sim.GasInfo.GasUsed = gas_used;
    sim.Result = std::make_shared<sdk::types::Result>();
    sim.Result->Data = evm::EncodeReturnData({}, {}, ret);
    sim.Result->ErrMsg = std::move(err_msg);
  }
  // The messages of the last simulated transaction.
  std::vector<std::shared_ptr<sdk::types::Msg>> LastMsgs() {
    std::lock_guard lk(mu);
    if (requests.empty()) return {};
    auto tx = evmtypes::TxDecoder(*ts::GatewayCodec())(requests.back());
    if (tx.err) return {};
    auto std_tx = std::dynamic_pointer_cast<sdk::auth::types::StdTx>(tx.value);
    return std_tx ? std_tx->Msgs : std::vector<std::shared_ptr<sdk::types::Msg>>{};
  }
  // The call's own message is first, since doCall appends pending ones after it. No lock here:
  // LastMsgs takes mu, and a std::mutex cannot be taken twice by one thread.
  std::shared_ptr<evmtypes::MsgVelmor> LastMsg() {
    auto msgs = LastMsgs();
    return msgs.empty() ? nullptr : std::dynamic_pointer_cast<evmtypes::MsgVelmor>(msgs[0]);
  }
  size_t Simulations() {
    std::lock_guard lk(mu);
    return requests.size();
  }
  static ethlib::Address FromOf(const evmtypes::MsgVelmor& m) { return ethlib::BytesToAddress(m.From.Bytes()); }

  static ::zyx::crypto::secp256k1::PrivKeySecp256k1 LocalKey() {
    std::array<uint8_t, 32> b{};
    b.fill(5);
    return ::zyx::crypto::secp256k1::PrivKeySecp256k1(b);
  }

  ethlib::Address local{};
  std::mutex mu;
  sdk::types::SimulationResponse sim;
  std::string sim_error;
  std::vector<std::vector<uint8_t>> requests;
};

TEST_F(CallTest, ContractsThenSimulation) {
  Simulate(30000, {0xbe, 0xef});
  // A sub-coin contract answers from its query, whatever the block.
  EXPECT_EQ(Call("eth_call", R"([{"to":")" + ethlib::AddressHex(Filled(0x11)) + R"(","data":"0x70a08231"},"0x3"])"),
            "\"0x5c04\"");
  EXPECT_EQ(Call("eth_call", R"([{"to":")" + ethlib::AddressHex(Filled(0x22)) + R"("},"latest"])"),
            "error: the contract parameter is invalid");
  EXPECT_EQ(Simulations(), 0u);

  // Anything else is simulated: capped gas, the present but empty
  // recipient of a creation, the first local account as caller.
  EXPECT_EQ(Call("eth_call", R"([{"gas":"0x1312d00","data":"0x6080"},"latest",{}])"), "\"0xbeef\"");
  auto msg = LastMsg();
  ASSERT_NE(msg, nullptr);
  // The request asks for 0x1312d00, or 20000000, above the cap of 10000000, so doCall lowers it.
  EXPECT_EQ(msg->GasLimit, kCallGasCap);
  ASSERT_TRUE(msg->Recipient.has_value());
  EXPECT_TRUE(msg->Recipient->Empty());
  EXPECT_EQ(FromOf(*msg), local);
  EXPECT_EQ(msg->Price.String(), "1000000000");
  EXPECT_EQ(msg->AccountNonce, 0u);
  const auto queries = app->Queries("app/simulate");
  ASSERT_FALSE(queries.empty());
  // doCall resolves the block tag and puts the height on the context, so it travels with the
  // query.
  EXPECT_EQ(queries.back().height, 9);  // "latest"

  // A reverted execution answers its data without an error.
  Simulate(30000, {0x08, 0xc3}, "execution reverted");
  EXPECT_EQ(Call("eth_call", R"([{"to":")" + ethlib::AddressHex(Filled(0x33)) + R"("},"latest"])"), "\"0x08c3\"");
  // Result bytes too short for the layout.
  {
    // The braces release mu before the next call, whose handler needs it.
    std::lock_guard lk(mu);
    sim.Result->Data = {1, 2, 3};
  }
  EXPECT_EQ(Call("eth_call", R"([{"to":")" + ethlib::AddressHex(Filled(0x33)) + R"("},"latest"])"),
            "error: invalid format for encoded data, message must be an EVM state transition");
  // A value past the framework integer's 255 bits breaks the call only.
  EXPECT_EQ(Call("eth_call", R"([{"value":"0x8)" + std::string(63, '0') + R"("},"latest"])"),
            "error: method handler crashed");
  // Arguments count from 0, so the missing one is the block.
  EXPECT_EQ(Call("eth_call", R"([{}])"), "error: missing value for required argument 1");
}

TEST_F(CallTest, RegisteredSubCoinContract) {
  api->SetSystemContracts(RegisteredContracts());
  Simulate(30000, {0xbe, 0xef});
  ethlib::Address subcoin0{};
  subcoin0[18] = 0x00;
  subcoin0[19] = 0x10;
  // A token method the contract's query does not serve answers nothing.
  const std::string transfer = "0xa9059cbb" + std::string(128, '0');
  EXPECT_EQ(Call("eth_call", "[{\"to\":" + Q(subcoin0) + ",\"data\":\"" + transfer + "\"},\"latest\"]"), "\"0x\"");
  // Empty bytes are still an answer, so the call does not fall through to the simulation.
  EXPECT_EQ(Simulations(), 0u);
  // Not a contract: simulated.
  EXPECT_EQ(
      Call("eth_call", "[{\"to\":" + Q(Filled(0x33)) + ",\"data\":\"" + transfer + "\"},\"latest\"]"), "\"0xbeef\"");
  EXPECT_EQ(Simulations(), 1u);
}

TEST_F(CallTest, BalanceQueryCaller) {
  Simulate(30000, ethlib::Bytes(32, 0));
  const auto rich = ts::KeyAddress(7), poor = ts::KeyAddress(8);
  SetBalance(rich, "5");
  SetBalance(poor, "0");
  // The selector plus one 32-byte word makes 36 bytes; isBalanceOf wants more than 4.
  const std::string balance_of = "0x70a08231" + std::string(64, '0');
  struct Case {
    ethlib::Address from;
    std::string data;
    ethlib::Address caller;
  };
  // Only a balance query from an account without funds changes caller. The zero address counts as
  // no sender, so it becomes the local account whatever the data.
  for (const auto& c : std::vector<Case>{
           {rich, balance_of, rich},
           {poor, balance_of, local},
           {poor, "0x70a08231", poor},  // the selector alone is no balance query
           {ethlib::Address{}, "0x", local}}) {
    EXPECT_EQ(Call("eth_call", "[{\"from\":" + Q(c.from) + ",\"to\":" + Q(Filled(0x33)) + ",\"data\":\"" + c.data +
                                   "\"},\"latest\"]")
                  .substr(0, 3),
              "\"0x");
    auto msg = LastMsg();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(FromOf(*msg), c.caller) << c.data;
  }
}

TEST_F(CallTest, PendingCalls) {
  Simulate(30000, {});
  EXPECT_EQ(Call("eth_call", "[{\"from\":" + Q(local) + "},\"pending\"]"), "\"0x\"");
  EXPECT_EQ(LastMsgs().size(), 1u);
  // Pending messages of another sender face a single signature record.
  app->Node().Answer("unconfirmed_txs", ts::PendingAnswer({ts::NodeTx(ts::SignedTx(3, 0, ts::KeyAddress(4), 1))}));
  // The local account and the pending sender are two signers, but doCall adds one signature
  // record, so ValidateBasic refuses before the node is asked.
  EXPECT_EQ(Call("eth_call", "[{\"from\":" + Q(local) + "},\"pending\"]"),
            "error: unauthorized: wrong number of signers; expected 2, got 1");
}

TEST_F(CallTest, GasEstimates) {
  struct Case {
    uint64_t used;
    std::string err_msg;
    std::string want;
  };
  // Gas is raised when the unsigned gas - 21001 is below 49978999. 21000 wraps to a huge number
  // and stays; 21001 gives 0 and becomes 2100 * 13 = 27300; 50000000 gives exactly 49978999 and
  // stays. Dividing first drops the last digit. A VM error answers the gas cap, and is itself
  // returned only if its text contains "execution".
  for (const auto& c : std::vector<Case>{
           {21000, "", "\"0x5208\""},
           {21001, "", "\"0x6aa4\""},                // 27300
           {100000, "", "\"0x1fbd0\""},              // 130000
           {50000000, "", "\"0x2faf080\""},          // unchanged
           {49999999, "", "\"0x3dfd233\""},          // 64999987 (4999999 * 13)
           {30000, "out of funds", "\"0x989680\""},  // 10000000
           {30000, "EVM execution went out of gas", "error: EVM execution went out of gas"}}) {
    Simulate(c.used, {}, c.err_msg);
    EXPECT_EQ(Call("eth_estimateGas", "[{\"to\":" + Q(Filled(0x33)) + "}]"), c.want) << c.used << " " << c.err_msg;
  }
  EXPECT_EQ(Call("eth_estimateGas", "[{},\"latest\"]"), "error: too many arguments, want at most 1");
  {
    // This text fails the query itself, unlike ErrMsg inside a result. EstimateGas looks for
    // "unknown address" in it and answers a fixed amount instead of the error.
    std::lock_guard lk(mu);
    sim_error = "account zyx1 does not exist: unknown address";
  }
  EXPECT_EQ(Call("eth_estimateGas", "[{}]"), "\"0x1e8480\"");  // 2000000
  {
    std::lock_guard lk(mu);
    // Any other query failure reaches the client as an error, not as the cap.
    sim_error = "node down";
  }
  EXPECT_EQ(Call("eth_estimateGas", "[{}]"), "error: node down");
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth
