/*
 * Checks how contracts are looked up, how call data is measured and decoded, and how message lists
 * run. The fixture tests get a fake node and the registered contracts from ContractsTest. They
 * then add a store-backed context and a stub staking keeper, and swap a module's Handler for a
 * lambda that sees the messages. The plain tests have no fixture, so they call RegisterContracts
 * themselves before any lookup.
 */
#include "chain/x/evm/contracts/contracts.h"

#include <gtest/gtest.h>

#include <random>

#include "chain/types/chain_id.h"
#include "framework/chain-app/x/staking/types/validator.h"
#include "chain/x/evm/contracts/abi_texts.h"
#include "chain/x/evm/contracts/contracts_test.h"
#include "chain/x/evm/keeper/keeper.h"
#include "chain/x/evm/types/tx_data.h"
#include "framework/chain-app/x/distribution/types/msgs.h"
#include "framework/chain-app/x/staking/types/delegation.h"
#include "framework/chain-app/testutil/memstore/memstore.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::chain::evm::contracts {
namespace {

using testing_support::Addr;
namespace appnode = ::zyx::sdk::testutil::appnode;
using testing_support::Bytes;
using testing_support::CallData;
using testing_support::Codec;
using testing_support::ContractsTest;
using testing_support::SubAccountJSON;
using testing_support::Word;
namespace memstore = ::zyx::sdk::testutil::memstore;

// Never calls the callback, so WithdrawAllRewards finds no validator and builds an empty message
// list.
class NoDelegations final : public keeper::StakingKeeper {
 public:
  std::vector<sdk::staking::types::Validator> GetDelegatorValidators(const sdk::types::Context&,
                                                                     const sdk::types::AccAddress&, uint16_t) override {
    return {};
  }
  void IterateDelegations(const sdk::types::Context&, const sdk::types::AccAddress&,
                          const std::function<bool(int64_t, const sdk::staking::types::DelegationI&)>&) override {}
};

// The caller's delegations to 0x11.., 0x12.., 0x13.. in that order.
class ThreeDelegations final : public keeper::StakingKeeper {
 public:
  std::vector<sdk::staking::types::Validator> GetDelegatorValidators(const sdk::types::Context&,
                                                                     const sdk::types::AccAddress&, uint16_t) override {
    return {};
  }
  void IterateDelegations(const sdk::types::Context&, const sdk::types::AccAddress& del,
                          const std::function<bool(int64_t, const sdk::staking::types::DelegationI&)>& fn) override {
    // A true result from the callback ends the walk. The WithdrawAllRewards builder returns false
    // each time, so it sees 0x11, 0x12 and 0x13. The shares stay at a default Dec because the
    // builder reads nothing but the validator address.
    for (uint8_t v : {0x11, 0x12, 0x13}) {
      sdk::staking::types::Delegation d(del, detail::ToVal(Addr(v)), sdk::types::Dec());
      if (fn(0, d)) return;
    }
  }
};

class RegistryTest : public ContractsTest {
 protected:
  // The base SetUp goes first because it registers the contracts and starts the node. The context
  // needs a store because WithdrawAllRewards branches it with CacheContext before it walks the
  // delegations. A test may replace k_.StakingKeeper afterwards, since RunModule passes k_ at the
  // time of the call.
  void SetUp() override {
    ContractsTest::SetUp();
    k_.StakingKeeper = std::make_shared<NoDelegations>();
    ctx_ = sdk::types::Context{}
               .WithMultiStore(memstore::New())
               .WithEventManager(std::make_shared<sdk::types::EventManager>());
  }
  // Fills in nothing but the payload. The caller is fixed at 0xaa.., which is the delegator the
  // tests expect in the messages.
  RunResult RunModule(const ModuleContract& c, std::vector<uint8_t> payload) {
    types::TxData tx;
    tx.Payload = std::move(payload);
    return c.Run(ctx_, Addr(0xaa), tx, k_);
  }

  keeper::Keeper k_;
  sdk::types::Context ctx_;
};

// Sub-coins and modules are found through different lookups: 0x10 is a sub-coin and no module,
// while 0x100 is a module and no sub-coin.
TEST_F(RegistryTest, LooksUpByAddressInSeparateMaps) {
  const auto sub0 = eth::HexToAddress("0x0000000000000000000000000000000000000010");
  EXPECT_FALSE(GetModuleContract(sub0));
  ASSERT_TRUE(GetSubCoinContract(sub0));
  EXPECT_EQ(GetSubCoinContract(sub0)->Name, "SubCoin0");
  // The number in the name is the distance from 0x10: 0x14 - 0x10 = 4.
  EXPECT_EQ(SubCoin(0x14).Name, "SubCoin4");
  EXPECT_FALSE(GetSubCoinContract(eth::HexToAddress("0x0000000000000000000000000000000000000100")));

  struct Row {
    uint16_t addr;
    const char* name;
    size_t functions;
  };
  // The function counts are pinned, so adding a method to one of these ABIs means changing its row
  // here.
  for (const auto& r : {Row{0x100, "staking", 20}, Row{0x101, "iam", 4}, Row{0x102, "distribution", 13}}) {
    const auto c = Module(r.addr);
    EXPECT_EQ(c.Name, r.name);
    ASSERT_TRUE(c.ABI);
    EXPECT_EQ(c.ABI->Methods().size(), r.functions) << r.name;
    // The registry leaves Handler empty. The code that runs a module has to set it, or a
    // well-formed transaction call is refused with ErrInvalidModule.
    EXPECT_FALSE(c.Handler);
  }
  EXPECT_EQ(SubCoin(0x10).ABI->Methods().size(), 7u);
  // Each sub-coin parses the token ABI into its own.
  EXPECT_NE(SubCoin(0x10).ABI.get(), SubCoin(0x11).ABI.get());
}

// Pins which call data sizes Run accepts, and where the text of a refusal ends up: an undecodable
// call fills ErrMsg, a method the module does not run fills Log.
TEST_F(RegistryTest, RunChecksTheCallDataLength) {
  auto distr = Module(0x102);
  int calls = 0;
  distr.Handler =
      [&](const sdk::types::Context&, const detail::MsgPtr&) -> errors::Result<std::optional<sdk::types::Result>> {
    ++calls;
    return std::optional<sdk::types::Result>(sdk::types::Result{});
  };
  // The method takes no arguments, so its call data is the bare 4-byte selector.
  const auto sel = CallData(*distr.ABI, "WithdrawAllRewards", {});
  ASSERT_EQ(sel.size(), 4u);

  auto bare = RunModule(distr, sel);
  ASSERT_FALSE(bare.err) << bare.err.what();
  ASSERT_TRUE(bare.value);
  EXPECT_EQ(bare.value->Log, "[]");  // no delegations: no messages

  auto extra = sel;
  // 4 + 32 = 36 bytes: a whole surplus word after the selector is accepted, even for a method
  // without arguments.
  extra.resize(36, 0);
  EXPECT_FALSE(RunModule(distr, extra).err);

  // Dropping one byte leaves 4 + 31 = 35, a broken word, which Run refuses.
  extra.resize(35);
  auto short_ = RunModule(distr, extra);
  EXPECT_TRUE(short_.err.Is(chain::types::ErrInvalidDataLen()));
  ASSERT_TRUE(short_.value);
  EXPECT_EQ(short_.value->ErrMsg, "the lengeth of input is invalid");
  // The two accepted runs did not reach the handler either, because an empty message list makes no
  // handler call.
  EXPECT_EQ(calls, 0);

  auto unknown = RunModule(distr, testsupport::FromHex("deadbeef"));
  EXPECT_EQ(unknown.err.Text(), "no method with id: 0xdeadbeef");
  EXPECT_EQ(unknown.value->ErrMsg, "no method with id: 0xdeadbeef");

  // `name` is served by neither side.
  auto name = RunModule(distr, CallData(*distr.ABI, "name", {}));
  // The selector is in the ABI, so decoding succeeds. The refusal comes later, when the message
  // builder matches no method name, and that path writes to Log instead of ErrMsg.
  EXPECT_TRUE(name.err.Is(chain::types::ErrInvalidParam()));
  EXPECT_EQ(name.value->Log, "the contract parameter is invalid");
  auto qname = distr.Query(Ctx(), CallData(*distr.ABI, "name", {}));
  EXPECT_TRUE(qname.err.Is(chain::types::ErrInvalidParam()));

  ModuleContract other = distr;
  // The module's Name selects the code that runs it, not its address or ABI. The same valid call
  // under another name is therefore refused.
  other.Name = "bank";
  auto bank = RunModule(other, sel);
  EXPECT_TRUE(bank.err.Is(chain::types::ErrInvalidModule()));
  EXPECT_EQ(bank.value->ErrMsg, "the module is not supported");
}

// Checks that the messages follow the order of the delegations, and that a failure in the middle
// ends the run with an error and no result.
TEST_F(RegistryTest, WithdrawAllRewardsRunsOneMessagePerDelegation) {
  k_.StakingKeeper = std::make_shared<ThreeDelegations>();
  auto distr = Module(0x102);
  std::vector<std::vector<uint8_t>> validators;
  // Captured by reference, so the second run below can switch the failure on without building a
  // new handler.
  bool fail_third = false;
  distr.Handler = [&](const sdk::types::Context&, const detail::MsgPtr& m) -> RunResult {
    const auto* w = dynamic_cast<const sdk::distribution::types::MsgWithdrawDelegatorReward*>(m.get());
    if (!w) return errors::Error::New("unexpected message");
    EXPECT_EQ(w->DelegatorAddress, detail::ToAcc(Addr(0xaa)));
    validators.push_back(w->ValidatorAddress.Bytes());
    // The validator is pushed before this check, so size 3 means the third message, which the
    // error reports as index 2.
    if (fail_third && validators.size() == 3) return errors::Error::New("no rewards");
    return std::optional<sdk::types::Result>(sdk::types::Result{});
  };
  const auto call = CallData(*distr.ABI, "WithdrawAllRewards", {});
  auto all = RunModule(distr, call);
  ASSERT_FALSE(all.err) << all.err.Text();
  ASSERT_EQ(validators.size(), 3u);
  EXPECT_EQ(validators[0], std::vector<uint8_t>(20, 0x11));
  EXPECT_EQ(validators[2], std::vector<uint8_t>(20, 0x13));
  // The handler returns empty results, so these three events come from the message runner, one for
  // each message.
  EXPECT_EQ(all.value->Events.size(), 3u);

  // Without this the list would start at three entries, and the size check in the handler would
  // not match on the third message of the second run.
  validators.clear();
  fail_third = true;
  auto failed = RunModule(distr, call);
  ASSERT_TRUE(failed.err);
  EXPECT_EQ(failed.err.Text(), "no rewards: failed to execute message; message index: 2");
  EXPECT_FALSE(failed.value);
}

// Three bytes cannot hold a selector, an unknown selector is named in the error, and a transaction
// method such as setPerms is refused on the query side.
TEST_F(RegistryTest, QueryChecksLengthAndMethod) {
  const auto iam = Module(0x101);
  EXPECT_TRUE(iam.Query(Ctx(), std::vector<uint8_t>{1, 2, 3}).err.Is(chain::types::ErrInvalidDataLen()));
  EXPECT_EQ(iam.Query(Ctx(), testsupport::FromHex("deadbeef")).err.Text(), "no method with id: 0xdeadbeef");
  auto set = iam.Query(Ctx(), CallData(*iam.ABI, "setPerms", {Addr(1), std::string("1")}));
  EXPECT_TRUE(set.err.Is(chain::types::ErrInvalidParam()));

  // permsOf with one byte beyond its word: the word is read, the byte ignored.
  const auto sub = Addr(0x22);
  Answer("custom/iam/subacc/" + detail::ToAcc(sub).String(), SubAccountJSON(sub, {2, 8}));
  auto data = CallData(*iam.ABI, "permsOf", {sub});
  data.push_back(0x7f);
  // 4 selector bytes, a 32-byte address word and 1 stray byte make 37, so the query side does not
  // insist on whole words.
  ASSERT_EQ(data.size(), 4u + 33u);
  auto perms = iam.Query(Ctx(), data);
  ASSERT_FALSE(perms.err) << perms.err.Text();
  EXPECT_EQ(perms.value, abi::EncodeString("2,8"));
  EXPECT_EQ(app_->Queries("custom/iam/subacc/" + detail::ToAcc(sub).String()).size(), 1u);
}

TEST(SharedOperations, EncodesAnswersAndRunsMessageLists) {
  RegisterContracts();
  const auto token = GetSubCoinContract(eth::HexToAddress("0x0000000000000000000000000000000000000010"));
  ASSERT_TRUE(token);
  // The answer is an offset word, a length word and the text padded to a word: 32 + 32 + 32 = 96
  // bytes. The offset is 32 because the string starts right after the offset word itself, and 29
  // zero bytes follow the 3 of "abc".
  const auto abc = detail::subCoinencodeQueryRes(*token->ABI, "abc");
  ASSERT_EQ(abc.size(), 96u);
  EXPECT_EQ(std::vector<uint8_t>(abc.begin(), abc.begin() + 64), [] {
    auto w = Word(32);
    auto l = Word(3);
    w.insert(w.end(), l.begin(), l.end());
    return w;
  }());
  EXPECT_EQ(std::string(abc.begin() + 64, abc.begin() + 67), "abc");
  EXPECT_EQ(std::vector<uint8_t>(abc.begin() + 67, abc.end()), std::vector<uint8_t>(29, 0));

  sdk::types::Context ctx;
  // A null handler is enough here, because an empty list never reaches it.
  auto none = detail::runMsgs(ctx, {}, nullptr);
  ASSERT_FALSE(none.err);
  EXPECT_TRUE(none.value->Data.empty());
  EXPECT_TRUE(none.value->Events.empty());
  EXPECT_EQ(none.value->Log, "[]");

  int calls = 0;
  // Returns the call number as its Data, so the joined Data shows the order in which the messages
  // ran.
  const Handler third_fails = [&](const sdk::types::Context&, const detail::MsgPtr&) -> RunResult {
    if (++calls == 3) return errors::Error::New("out of gas");
    sdk::types::Result r;
    r.Data = {static_cast<uint8_t>(calls)};
    r.Log = "ok";
    return std::optional<sdk::types::Result>(r);
  };
  const auto msg = std::make_shared<appnode::TestMsg>(detail::ToAcc(Addr(1)), "x");
  auto two = detail::runMsgs(ctx, {msg, msg}, third_fails);
  ASSERT_FALSE(two.err);
  EXPECT_EQ(two.value->Data, (std::vector<uint8_t>{1, 2}));
  ASSERT_EQ(two.value->Events.size(), 2u);
  EXPECT_EQ(two.value->Events[0].Type, "message");
  EXPECT_NE(two.value->Log.find("\"msg_index\":1"), std::string::npos) << two.value->Log;
  // The handler fails on the third call counted since the last reset, so the two calls made above
  // must be cleared first.
  calls = 0;
  auto failed = detail::runMsgs(ctx, {msg, msg, msg, msg}, third_fails);
  ASSERT_TRUE(failed.err);
  EXPECT_EQ(failed.err.Text(), "out of gas: failed to execute message; message index: 2");
  // The fourth message must not run once the third has failed.
  EXPECT_EQ(calls, 3);
}

// Feeds the decoder random bytes behind a valid selector. The method name must be set even when
// the arguments fail to decode, and a failure must leave no partly decoded arguments.
TEST(SharedOperations, RandomCallDataGivesErrorsOnly) {
  RegisterContracts();
  std::vector<std::shared_ptr<const abi::ABI>> abis;
  for (uint16_t a : {0x100, 0x101, 0x102}) {
    eth::Address addr{};
    addr[18] = static_cast<uint8_t>(a >> 8);
    addr[19] = static_cast<uint8_t>(a);
    abis.push_back(GetModuleContract(addr)->ABI);
  }
  abis.push_back(GetSubCoinContract(eth::HexToAddress("0x0000000000000000000000000000000000000012"))->ABI);
  // A fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    const auto& abi = *abis[rng() % abis.size()];
    const auto& m = abi.Methods()[rng() % abi.Methods().size()];
    std::vector<uint8_t> data(m.id.begin(), m.id.end());
    // From 0 to 399 bytes, so many inputs end inside a word. About a third of the bytes are fully
    // random and the rest are 0 or 1.
    const size_t n = rng() % 400;
    for (size_t j = 0; j < n; ++j)
      data.push_back(rng() % 3 == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(rng() % 2));
    auto d = detail::decodeTxParams(abi, data);
    EXPECT_EQ(d.value.method, m.name);
    if (d.err) {
      EXPECT_TRUE(d.value.args.empty());
    }
  }
}

}  // namespace
}  // namespace zyx::chain::evm::contracts
