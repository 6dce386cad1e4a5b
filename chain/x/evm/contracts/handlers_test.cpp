// The method handlers of the four contracts, against a fake node where they
// query: what they build, send and answer.
#include <gtest/gtest.h>

#include "chain/types/chain_id.h"
#include "chain/x/evm/keeper/keeper.h"
#include "framework/chain-app/x/staking/types/validator.h"
#include "chain/x/evm/contracts/contracts_test.h"
#include "chain/x/iam/types/msgs.h"
#include "framework/chain-app/x/distribution/types/msgs.h"
#include "framework/chain-app/x/staking/types/delegation.h"
#include "framework/chain-app/x/staking/types/msgs.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/kv/kv.h"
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
namespace dtypes = ::zyx::sdk::distribution::types;
namespace stypes = ::zyx::sdk::staking::types;
namespace itypes = ::zyx::chain::iam::types;
using bigint::BigInt;

// The same address that SubAccountJSON uses as the main account.
const eth::Address kSender = Addr(0xaa);

// Gives values around the limits under test: 2^64, where heights are cut, and 2^255, where amounts
// stop fitting.
BigInt Pow2(unsigned n) { return BigInt(1) << n; }

// Returns the data of the one request made to path. A path asked twice in a test fails here, so
// read it before asking again or clear the records. With no request the result is empty and the
// failure is already recorded.
std::string Sent(const appnode::AppNode& app, const std::string& path) {
  auto q = app.Queries(path);
  EXPECT_EQ(q.size(), 1u) << path;
  return q.empty() ? std::string() : std::string(q[0].data.begin(), q[0].data.end());
}

// ------------------------------------------------------------------ IAM

TEST(IAMContract, SetPermsBuildsSortedPermissions) {
  // Goes from parsing the perms text, through the refusals of the message builder, to the run
  // side, which has to turn a refusal into a result.
  RegisterContracts();
  struct Case {
    std::string perms;
    std::vector<int32_t> want;  // empty: refused
    std::string err;            // the refusal's text, when pinned
  };
  // Numbers are sorted and duplicates are kept. 0 and 9 are refused, while 1 and 8 pass. For these
  // two the text is pinned; for the malformed lists any error will do.
  const std::vector<Case> cases = {
      {"8,1,3", {1, 3, 8}, ""},
      {"1,1", {1, 1}, ""},
      {"1, 3", {}, ""},  // a blank is not part of a number
      {"", {}, ""},
      {"0", {}, "Perm value is invalid"},
      {"9", {}, "Perm value is invalid"},
  };
  for (const auto& c : cases) {
    // 41 stands for the account nonce, which has to arrive unchanged in the message.
    auto msg = detail::newIAMMsg(kSender, {{"sub_acc", Addr(0x22)}, {"perms", c.perms}}, "setPerms", 41);
    // An empty want list marks a refusal, so this table cannot describe a case where an empty list
    // is accepted.
    if (c.want.empty()) {
      ASSERT_TRUE(msg.err) << c.perms;
      if (!c.err.empty()) {
        EXPECT_NE(msg.err.Text().find(c.err), std::string::npos) << msg.err.Text();
      }
      continue;
    }
    ASSERT_FALSE(msg.err) << c.perms << ": " << msg.err.what();
    // The builder returns a base message pointer. The cast both checks the concrete type and gives
    // access to its fields.
    const auto* set = dynamic_cast<const itypes::MsgSetPerm*>(msg.value.get());
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->Perms.values, c.want) << c.perms;
    EXPECT_EQ(set->AccountNonce, 41u);
    EXPECT_EQ(set->MainAddr, detail::ToAcc(kSender));
    EXPECT_EQ(set->SubAddr, detail::ToAcc(Addr(0x22)));
  }

  // An account may not be its own sub-account. The address is well-formed, so the refusal comes
  // from comparing the two.
  auto same = detail::newIAMMsg(kSender, {{"sub_acc", kSender}}, "delAcc", 1);
  ASSERT_TRUE(same.err);
  EXPECT_NE(same.err.Text().find("mainaddr subaddr must be not equals"), std::string::npos) << same.err.Text();
  EXPECT_EQ(detail::newIAMMsg(kSender, {{"sub_acc", std::string("x")}}, "delAcc", 1).err.Text(),
            "sub_acc type invalid, required ethcmn.Address");
  // perms is absent here, and an absent argument gets the same text as one of the wrong type.
  EXPECT_EQ(detail::newIAMMsg(kSender, {{"sub_acc", Addr(1)}}, "setPerms", 1).err.Text(),
            "perms type invalid, required String");

  // The run side puts the refusal into Log, and calls no handler.
  int calls = 0;
  const Handler h = [&](const sdk::types::Context&, const detail::MsgPtr&) -> RunResult {
    ++calls;
    return std::optional<sdk::types::Result>(sdk::types::Result{});
  };
  // permsOf is a read method, so running it as a transaction is refused. The text goes to Log and
  // ErrMsg stays empty.
  auto refused = detail::runIAMHandler({}, kSender, {{"sub_acc", Addr(2)}}, "permsOf", h, 1);
  EXPECT_TRUE(refused.err.Is(chain::types::ErrInvalidParam()));
  EXPECT_EQ(refused.value->Log, "the contract parameter is invalid");
  EXPECT_TRUE(refused.value->ErrMsg.empty());
  EXPECT_FALSE(detail::runIAMHandler({}, kSender, {{"sub_acc", Addr(2)}}, "delAcc", h, 1).err);
  // The one call comes from delAcc; the refused permsOf never got this far.
  EXPECT_EQ(calls, 1);
}

class TokenTest : public ContractsTest {};

// An account without permissions is a valid answer, an encoded empty string. An account the node
// cannot answer for is an error.
TEST_F(TokenTest, PermsOfWithoutPermissionsIsTheEmptyString) {
  const auto iam = Module(0x101);
  const auto sub = Addr(0x23);
  Answer("custom/iam/subacc/" + detail::ToAcc(sub).String(), SubAccountJSON(sub, {}));
  auto r = iam.Query(Ctx(), CallData(*iam.ABI, "permsOf", {sub}));
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.value, abi::EncodeString(""));
  // No answer is set for 0x24.., so the node's failure comes back through Query.
  auto unknown = iam.Query(Ctx(), CallData(*iam.ABI, "permsOf", {Addr(0x24)}));
  ASSERT_TRUE(unknown.err);
  // rfind with position 0 looks at the start alone, so this tests for a prefix.
  EXPECT_EQ(unknown.err.Text().rfind("could not resolve: ", 0), 0u) << unknown.err.Text();
}

// Sub-coins share the same ABI text, so the contract's own address in the query path is what tells
// them apart. The answers are set for 0x10 alone.
TEST_F(TokenTest, ReadMethodsAskForTheirOwnContract) {
  const auto sub0 = SubCoin(0x10);
  const std::string self = "0x0000000000000000000000000000000000000010";
  // The node sends numbers as decimal strings. Query turns "18" into a 32-byte number word, while
  // a name becomes an encoded string.
  Answer("custom/evm/subCoinDecimals/" + self, R"({"decimals":"18"})");
  Answer("custom/evm/subCoinName/" + self, R"({"name":"Gold"})");
  Answer("custom/evm/subCoinTotalSupply/" + self, R"({"totalSupply":"1000"})");
  const auto holder = Addr(0x33);
  const std::string holder_hex = eth::AddressHex(holder);
  // The holder comes first in the path and the contract second.
  Answer("custom/evm/coinBalance/" + holder_hex + "/" + self, R"({"balance":"0"})");

  auto decimals = sub0.Query(Ctx(), CallData(*sub0.ABI, "decimals", {}));
  ASSERT_FALSE(decimals.err) << decimals.err.what();
  EXPECT_EQ(decimals.value, Word(18));
  auto name = sub0.Query(Ctx(), CallData(*sub0.ABI, "name", {}));
  ASSERT_FALSE(name.err) << name.err.what();
  EXPECT_EQ(name.value, abi::EncodeString("Gold"));
  auto supply = sub0.Query(Ctx(), CallData(*sub0.ABI, "totalSupply", {}));
  ASSERT_FALSE(supply.err);
  EXPECT_EQ(supply.value, Word(1000));
  auto balance = sub0.Query(Ctx(), CallData(*sub0.ABI, "balanceOf", {holder}));
  ASSERT_FALSE(balance.err) << balance.err.what();
  // A zero balance is a full word of zeros, not an empty answer. An empty value is what a method
  // that is not served gives.
  EXPECT_EQ(balance.value, std::vector<uint8_t>(32, 0));

  // SubCoin1 asks the path with its own address last.
  const auto sub1 = SubCoin(0x11);
  // The error is expected, because no answer is set for 0x11... The request is still recorded, and
  // its path is what matters here.
  EXPECT_TRUE(sub1.Query(Ctx(), CallData(*sub1.ABI, "balanceOf", {holder})).err);
  EXPECT_EQ(
      app_->Queries("custom/evm/coinBalance/" + holder_hex + "/0x0000000000000000000000000000000000000011").size(), 1u);

  // transfer is no read method: nothing, and no error.
  auto transfer = sub0.Query(Ctx(), CallData(*sub0.ABI, "transfer", {holder, BigInt(1)}));
  EXPECT_FALSE(transfer.err);
  EXPECT_TRUE(transfer.value.empty());
}

// A sub-coin's Run does not move coins itself: it returns the kind of transaction, the receiver
// and the amount.
TEST(TokenContract, RunDescribesTheTransfer) {
  RegisterContracts();
  const auto sub2 = GetSubCoinContract(eth::HexToAddress("0x0000000000000000000000000000000000000012"));
  ASSERT_TRUE(sub2);
  auto t = sub2->Run(kSender, CallData(*sub2->ABI, "transfer", {Addr(0x44), BigInt(250)}));
  ASSERT_FALSE(t.err) << t.err.what();
  EXPECT_EQ(t.value.Type, TxTypeTransfer);
  EXPECT_EQ(t.value.To, Addr(0x44));
  EXPECT_EQ(t.value.Amount, BigInt(250));

  // name is a read method. A refused call must leave the type unknown and the amount unset, so a
  // caller cannot mistake it for a transfer.
  auto name = sub2->Run(kSender, CallData(*sub2->ABI, "name", {}));
  EXPECT_TRUE(name.err.Is(chain::types::ErrInvalidParam()));
  EXPECT_EQ(name.value.Type, TxTypeUnknown);
  EXPECT_FALSE(name.value.Amount);

  // A 4-byte selector plus 1 byte is no whole word, so the length check refuses it before the
  // selector is looked up.
  auto short_ = sub2->Run(kSender, std::vector<uint8_t>{1, 2, 3, 4, 5});
  EXPECT_TRUE(short_.err.Is(chain::types::ErrInvalidDataLen()));
  EXPECT_EQ(short_.value.Type, TxTypeUnknown);
}

// --------------------------------------------------------- distribution

TEST(DistributionContract, BuildsMessagesWithTheCallerActing) {
  // Checks the builders directly, without a node: who acts in each message, how amounts at the
  // edges behave, and which text a refusal carries.
  RegisterContracts();
  // delAddr names another account, yet the message must carry the sender as delegator. Otherwise a
  // caller could act for someone else.
  auto w = detail::newDistributionMsg(
      kSender, {{"delAddr", Addr(0x01)}, {"valAddr", Addr(0x02)}}, "withdrawDelegatorReward");
  ASSERT_FALSE(w.err) << w.err.what();
  const auto* msg = dynamic_cast<const dtypes::MsgWithdrawDelegatorReward*>(w.value.get());
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->DelegatorAddress, detail::ToAcc(kSender));
  EXPECT_EQ(msg->ValidatorAddress, detail::ToVal(Addr(0x02)));

  // Amount 0 is accepted and gives a message with no coins.
  auto zero = detail::newDistributionMsg(kSender, {{"amount", BigInt(0)}}, "FundCommunityPool");
  ASSERT_FALSE(zero.err);
  const auto* fund = dynamic_cast<const dtypes::MsgFundCommunityPool*>(zero.value.get());
  ASSERT_NE(fund, nullptr);
  EXPECT_TRUE(fund->Amount.items.empty());
  EXPECT_EQ(fund->Depositor, detail::ToAcc(kSender));

  // 2^255 does not fit: the call fails, the block goes on.
  keeper::Keeper k;
  // The handler is null, yet the range error is what comes back, because the message is built
  // before the handler is checked.
  auto wide = detail::runDistributionHandler({}, kSender, {{"amount", Pow2(255)}}, "FundCommunityPool", nullptr, k);
  ASSERT_TRUE(wide.err);
  EXPECT_EQ(wide.value->Log, "NewIntFromBigInt() out of bound");
  // 2^255 - 1 is the largest amount that fits.
  auto almost = detail::newDistributionMsg(kSender, {{"amount", Pow2(255) - BigInt(1)}}, "FundCommunityPool");
  EXPECT_FALSE(almost.err);

  // Both methods miss the same validator argument but answer with different texts, so the two
  // builders cannot be merged without changing what callers see.
  EXPECT_EQ(
      detail::newDistributionMsg(kSender, {}, "WithdrawRewards").err.Text(), "can't get the param: validatorAddr");
  EXPECT_EQ(detail::newDistributionMsg(kSender, {}, "withdrawDelegatorReward").err.Text(),
            "valAddr type invalid, required ethcmn.Address");
  // A query method on the run side falls through the builder and is refused, with the text in Log.
  auto params = detail::runDistributionHandler({}, kSender, {}, "QueryParams", nullptr, k);
  EXPECT_TRUE(params.err.Is(chain::types::ErrInvalidParam()));
  EXPECT_EQ(params.value->Log, "the contract parameter is invalid");
}

class DistributionQueryTest : public ContractsTest {};

// Runs the distribution queries through the full path from call data to node and back. It checks
// the encoded answer, the JSON that was sent and the text printed on the way.
TEST_F(DistributionQueryTest, AnswersRewardsPoolAndSlashes) {
  const auto distr = Module(0x102);
  // Both calls use the same path, so the answer is chosen by looking for validator 0x02.. in the
  // request.
  app_->AnswerQuery("custom/distribution/delegation_rewards", [](const appnode::Query& q) {
    const std::string sent(q.data.begin(), q.data.end());
    // A delegation with a reward in "zyx" and one without.
    const bool first = sent.find(detail::ToVal(Addr(0x02)).String()) != std::string::npos;
    return appnode::QueryAnswer::Value(
        Bytes(first ? R"([{"denom":"zyx","amount":"1.999999999999999999"}])" : R"([{"denom":"abc","amount":"5.0"}])"));
  });
  auto one = distr.Query(Ctx(), CallData(*distr.ABI, "queryDelegatorRewards", {Addr(0x01), Addr(0x02)}));
  ASSERT_FALSE(one.err) << one.err.what();
  // 1.999999999999999999 is cut to 1, not rounded to 2.
  EXPECT_EQ(one.value, Word(1));
  auto none = distr.Query(Ctx(), CallData(*distr.ABI, "queryDelegatorRewards", {Addr(0x01), Addr(0x03)}));
  ASSERT_FALSE(none.err) << none.err.what();
  // The second delegation has a reward in "abc" alone, which counts as 0 and not as an error.
  EXPECT_EQ(none.value, Word(0));
  const auto sent = app_->Queries("custom/distribution/delegation_rewards");
  ASSERT_EQ(sent.size(), 2u);
  // The first argument of the call must arrive as the delegator. Delegator and validator are both
  // plain addresses in the ABI, so swapping them would not fail in the decoder.
  EXPECT_NE(std::string(sent[0].data.begin(), sent[0].data.end()).find(detail::ToAcc(Addr(0x01)).String()),
            std::string::npos);

  // "[]" decodes to no coins, whose text is empty, so the answer is an encoded empty string.
  Answer("custom/distribution/community_pool", "[]");
  auto pool = distr.Query(Ctx(), CallData(*distr.ABI, "QueryCommunityPool", {}));
  ASSERT_FALSE(pool.err) << pool.err.what();
  EXPECT_EQ(pool.value, abi::EncodeString(""));
  // The pool query takes no parameters and must send no data at all, not an empty JSON object.
  EXPECT_TRUE(app_->Queries("custom/distribution/community_pool")[0].data.empty());

  Answer("custom/distribution/validator_slashes", "[]");
  ::testing::internal::CaptureStdout();
  auto slashes =
      distr.Query(Ctx(), CallData(*distr.ABI, "QueryValidatorSlashes", {Addr(0x02), Pow2(64) + BigInt(5), BigInt(9)}));
  // Ends the capture before the ASSERT below, which could leave the test early with standard
  // output still captured.
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(slashes.err) << slashes.err.what();
  // The first print has no newline, so the second follows directly after it.
  EXPECT_EQ(printed.rfind("queryValidatorSlashesvalAccAddr:  ", 0), 0u) << printed;
  EXPECT_NE(printed.find("startHeightAsUint64: 5 , endHeightAsUint64: 9 \n"), std::string::npos) << printed;
  const std::string data = Sent(*app_, "custom/distribution/validator_slashes");
  // The start height 2^64 + 5 keeps its low 64 bits, 5. Amino writes 64-bit numbers as JSON
  // strings, hence the quotes.
  EXPECT_NE(data.find("\"starting_height\":\"5\""), std::string::npos) << data;
  EXPECT_NE(data.find("\"ending_height\":\"9\""), std::string::npos) << data;

  for (const std::string word : {"validator_outstanding_rewards", "validator_commission"}) {
    Answer("custom/distribution/" + word, R"([{"denom":"zyx","amount":"2.5"}])");
  }
  ::testing::internal::CaptureStdout();
  // Both queries run inside one capture, and the text checked below comes from the commission
  // query alone.
  auto outstanding = distr.Query(Ctx(), CallData(*distr.ABI, "QueryValidatorOutstandingRewards", {Addr(0x02)}));
  auto commission_ok = distr.Query(Ctx(), CallData(*distr.ABI, "QueryValidatorCommission", {Addr(0x02)}));
  const std::string valcom = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(outstanding.err) << outstanding.err.Text();
  ASSERT_FALSE(commission_ok.err) << commission_ok.err.Text();
  // Decimal coins print with 18 places, so the node's "2.5" comes back longer than it was sent.
  EXPECT_EQ(outstanding.value, abi::EncodeString("2.500000000000000000zyx"));
  EXPECT_EQ(commission_ok.value, outstanding.value);
  EXPECT_EQ(valcom, "valCom: 2.500000000000000000zyx \n");
  const std::string val_json = R"({"validator_address":")" + detail::ToVal(Addr(0x02)).String() + R"("})";
  // Read before the commission query is repeated below, because Sent accepts exactly one request
  // per path.
  EXPECT_EQ(Sent(*app_, "custom/distribution/validator_outstanding_rewards"), val_json);
  EXPECT_EQ(Sent(*app_, "custom/distribution/validator_commission"), val_json);

  // A validator the node does not know: the node's error.
  app_->AnswerQuery("custom/distribution/validator_commission", [](const appnode::Query&) {
    return appnode::QueryAnswer::Error(1, "distribution", "validator does not exist");
  });
  auto commission = distr.Query(Ctx(), CallData(*distr.ABI, "QueryValidatorCommission", {Addr(0x05)}));
  ASSERT_TRUE(commission.err);
  EXPECT_NE(commission.err.Text().find("validator does not exist"), std::string::npos) << commission.err.Text();
  // A cut-off JSON text, so the request succeeds and the decoding fails.
  Answer("custom/distribution/params", "{");
  auto params = distr.Query(Ctx(), CallData(*distr.ABI, "QueryParams", {}));
  ASSERT_TRUE(params.err);
  EXPECT_EQ(params.err.Text().rfind("failed to unmarshal params: ", 0), 0u) << params.err.Text();
}

// --------------------------------------------------------------- staking

TEST(StakingContract, BuildsOneMessageWithTheSenderActing) {
  // Covers delegating, editing and creating a validator, then the run side. The sender is the
  // acting account in each message.
  RegisterContracts();
  // The call names a validator and an amount. The delegator and the denomination are filled in by
  // the builder.
  auto d = detail::newStakingMsg(kSender, {{"validator_address", Addr(0x11)}, {"amount", BigInt(5)}}, "delegate");
  ASSERT_FALSE(d.err) << d.err.what();
  const auto* del = dynamic_cast<const stypes::MsgDelegate*>(d.value.get());
  ASSERT_NE(del, nullptr);
  EXPECT_EQ(del->DelegatorAddress, detail::ToAcc(kSender));
  EXPECT_EQ(del->ValidatorAddress.Bytes(), std::vector<uint8_t>(20, 0x11));
  EXPECT_EQ(del->Amount.denom, "zyx");
  EXPECT_EQ(del->Amount.amount.String(), "5");

  // An amount that does not fit gives ErrInvalidParam here, where the distribution contract
  // answers with the conversion's own text.
  auto wide = detail::newStakingMsg(kSender, {{"validator_address", Addr(0x11)}, {"amount", Pow2(255)}}, "delegate");
  EXPECT_TRUE(wide.err.Is(chain::types::ErrInvalidParam()));

  abi::Arguments edit = {
      {"moniker", std::string("m")},       {"identity", std::string()}, {"website", std::string()},
      {"security_contact", std::string()}, {"details", std::string()},  {"commission_rate", std::string("0.1")},
      {"min_self_delegation", BigInt(1)}};
  auto e = detail::newStakingMsg(kSender, edit, "edit_validator");
  ASSERT_FALSE(e.err) << e.err.what();
  const auto* ev = dynamic_cast<const stypes::MsgEditValidator*>(e.value.get());
  ASSERT_NE(ev, nullptr);
  ASSERT_TRUE(ev->CommissionRate);
  // The rate arrives as text and is parsed to a decimal with 18 places.
  EXPECT_EQ(ev->CommissionRate->String(), "0.100000000000000000");
  // The validator edited is the sender's own; the call has no argument for another one.
  EXPECT_EQ(ev->ValidatorAddress, detail::ToVal(kSender));
  // An empty commission rate is refused, not read as "leave it unchanged". The map keeps this
  // empty rate from here on.
  edit["commission_rate"] = std::string();
  EXPECT_TRUE(detail::newStakingMsg(kSender, edit, "edit_validator").err.Is(chain::types::ErrInvalidParam()));

  // The three rates go together, and leaving out one of them refuses the whole set.
  EXPECT_EQ(
      detail::buildCommissionRates("0.1", "0.2", "").err.Text(), "must specify all validator commission parameters");
  EXPECT_FALSE(detail::buildCommissionRates("0.1", "0.2", "0.01").err);

  // The refusal goes into ErrMsg; the handler is not called.
  int calls = 0;
  const Handler h = [&](const sdk::types::Context&, const detail::MsgPtr&) -> RunResult {
    ++calls;
    return std::optional<sdk::types::Result>(sdk::types::Result{});
  };
  Codec();  // the key types
  // A new key on each run, so the check below compares with this key and not with a fixed text.
  const auto key = zyx::crypto::ed25519::GenPrivKey().PubKey();
  // Starts from the edit arguments, whose commission_rate was emptied above, so it has to be set
  // again.
  abi::Arguments create = edit;
  create["commission_rate"] = std::string("0.1");
  create["commission_max_rate"] = std::string("0.2");
  create["commission_max_change_rate"] = std::string("0.01");
  create["amount"] = BigInt(10);
  // The ABI has no type for a public key. It travels as Bech32 text, and the builder must turn it
  // back into an equal key.
  create["pubkey"] = errors::Must(sdk::types::Bech32ifyPubKey(sdk::types::kBech32PubKeyTypeConsPub, *key));
  auto built = detail::newStakingMsg(kSender, create, "create_validator");
  ASSERT_FALSE(built.err) << built.err.Text();
  const auto* cv = dynamic_cast<const stypes::MsgCreateValidator*>(built.value.get());
  ASSERT_NE(cv, nullptr);
  // Creating a validator makes the sender both its operator and its first delegator.
  EXPECT_EQ(cv->DelegatorAddress, detail::ToAcc(kSender));
  EXPECT_EQ(cv->ValidatorAddress, detail::ToVal(kSender));
  EXPECT_EQ(cv->Value.amount.String(), "10");
  EXPECT_TRUE(cv->PubKey->Equals(*key));

  // Removes one rate to show the run side: staking puts the refusal into ErrMsg, while IAM and
  // distribution use Log.
  create["commission_max_change_rate"] = std::string();
  auto refused = detail::runStakingHandler({}, kSender, create, "create_validator", h);
  EXPECT_TRUE(refused.err.Is(chain::types::ErrInvalidParam()));
  EXPECT_EQ(refused.value->ErrMsg, "the contract parameter is invalid");
  // Restored first, so that the bad key is the one remaining reason for the refusal.
  create["commission_max_change_rate"] = std::string("0.01");
  create["pubkey"] = std::string("not a key");
  EXPECT_TRUE(detail::newStakingMsg(kSender, create, "create_validator").err.Is(chain::types::ErrInvalidParam()));
  // pool is a read method, which the run side refuses.
  EXPECT_TRUE(detail::runStakingHandler({}, kSender, {}, "pool", h).err);
  EXPECT_FALSE(
      detail::runStakingHandler({}, kSender, {{"validator_address", Addr(1)}, {"amount", BigInt(1)}}, "unbond", h).err);
  // Of the three runs, just unbond builds a message and reaches the handler.
  EXPECT_EQ(calls, 1);
}

class StakingQueryTest : public ContractsTest {};

// Covers the staking queries with something special to them: a pool echoed as JSON, a height that
// is cut, a record with empty fields, and a lookup by raw store key.
TEST_F(StakingQueryTest, SendsThePathsAndData) {
  const auto staking = Module(0x100);
  Answer("custom/staking/pool", R"({"not_bonded_tokens":"10","bonded_tokens":"20"})");
  auto pool = staking.Query(Ctx(), CallData(*staking.ABI, "pool", {}));
  ASSERT_FALSE(pool.err) << pool.err.what();
  // The slice below skips the offset and length words, so the value must hold at least these 64
  // bytes.
  ASSERT_GE(pool.value.size(), 64u);
  const std::string text(pool.value.begin() + 64, pool.value.end());
  // The text is padded with zero bytes to a whole word, so it is cut at the first one.
  EXPECT_EQ(text.substr(0, text.find('\0')), R"({"not_bonded_tokens":"10","bonded_tokens":"20"})");
  EXPECT_TRUE(app_->Queries("custom/staking/pool")[0].data.empty());

  Answer("custom/staking/historicalInfo", R"({"header":{},"valset":[]})");
  // The request alone is under test, so the answer is dropped. The height 2^64 + 5 is sent as 5.
  static_cast<void>(staking.Query(Ctx(), CallData(*staking.ABI, "historical_info", {Pow2(64) + BigInt(5)})));
  EXPECT_EQ(Sent(*app_, "custom/staking/historicalInfo"), R"({"Height":"5"})");

  Answer("custom/staking/redelegations", "[]");
  // Fills in just the source validator. The other two addresses must be sent as empty strings, not
  // left out.
  auto from = staking.Query(Ctx(), CallData(*staking.ABI, "redelegations_from", {Addr(0x11)}));
  ASSERT_FALSE(from.err) << from.err.what();
  EXPECT_EQ(Sent(*app_, "custom/staking/redelegations"),
            R"({"DelegatorAddr":"","SrcValidatorAddr":")" + detail::ToVal(Addr(0x11)).String() +
                R"(","DstValidatorAddr":""})");

  // No validator under the key: nothing, and no error.
  Answer("/store/staking/key", "");
  auto validator = staking.Query(Ctx(), CallData(*staking.ABI, "validator", {Addr(0x12)}));
  ASSERT_FALSE(validator.err) << validator.err.what();
  EXPECT_TRUE(validator.value.empty());
  // The key is one prefix byte and the 20 address bytes, 21 in all. The list of all validators
  // further down asks for the same prefix byte alone.
  std::vector<uint8_t> key{0x21};
  key.insert(key.end(), 20, 0x12);
  EXPECT_EQ(app_->Queries("/store/staking/key")[0].data, key);

  // A transaction method on the query side: nothing, and no error.
  auto delegate = staking.Query(Ctx(), CallData(*staking.ABI, "delegate", {Addr(1), BigInt(1)}));
  EXPECT_FALSE(delegate.err);
  EXPECT_TRUE(delegate.value.empty());
}

// One row per method: the arguments, the last word of the query path, the exact JSON sent and a
// minimal answer. The method name and the path word often differ, as with params and "parameters".
TEST_F(StakingQueryTest, EachCustomQueryHasItsWordAndRecord) {
  const auto staking = Module(0x100);
  const std::string del = detail::ToAcc(Addr(0x01)).String();
  const std::string val = detail::ToVal(Addr(0x02)).String();
  const std::string dst = detail::ToVal(Addr(0x03)).String();
  struct Case {
    std::string method;
    std::vector<abi::Value> args;
    std::string word;
    std::string data;
    std::string answer;
  };
  // redelegation and redelegations share one path and one record, and differ in which of the three
  // addresses are filled in.
  const std::vector<Case> cases = {
      {"delegation",
       {Addr(0x01), Addr(0x02)},
       "delegation",
       R"({"DelegatorAddr":")" + del + R"(","ValidatorAddr":")" + val + R"("})",
       "{}"},
      {"delegations", {Addr(0x01)}, "delegatorDelegations", R"({"DelegatorAddr":")" + del + R"("})", "[]"},
      {"unbonding_delegations",
       {Addr(0x01)},
       "delegatorUnbondingDelegations",
       R"({"DelegatorAddr":")" + del + R"("})",
       "[]"},
      {"redelegation",
       {Addr(0x01), Addr(0x02), Addr(0x03)},
       "redelegations",
       R"({"DelegatorAddr":")" + del + R"(","SrcValidatorAddr":")" + val + R"(","DstValidatorAddr":")" + dst + R"("})",
       "[]"},
      {"redelegations",
       {Addr(0x01)},
       "redelegations",
       R"({"DelegatorAddr":")" + del + R"(","SrcValidatorAddr":"","DstValidatorAddr":""})",
       "[]"},
      {"delegations_to", {Addr(0x02)}, "validatorDelegations", R"({"ValidatorAddr":")" + val + R"("})", "[]"},
      {"unbonding_delegations_from",
       {Addr(0x02)},
       "validatorUnbondingDelegations",
       R"({"ValidatorAddr":")" + val + R"("})",
       "[]"},
      {"params", {}, "parameters", "", "{}"},
  };
  for (const auto& c : cases) {
    // Two rows ask "custom/staking/redelegations", and Sent fails when it finds more than one
    // request on a path.
    app_->ClearRecords();
    Answer("custom/staking/" + c.word, c.answer);
    auto r = staking.Query(Ctx(), CallData(*staking.ABI, c.method, c.args));
    EXPECT_FALSE(r.err) << c.method << ": " << r.err.Text();
    // Even "[]" and "{}" must give an encoded value, since an empty value is how the staking side
    // answers a method it does not serve.
    EXPECT_FALSE(r.value.empty()) << c.method;
    EXPECT_EQ(Sent(*app_, "custom/staking/" + c.word), c.data) << c.method;
  }

  // The one binary answer: an unbonding delegation, length-prefixed.
  stypes::UnbondingDelegation ubd;
  ubd.DelegatorAddress = detail::ToAcc(Addr(0x01));
  ubd.ValidatorAddress = detail::ToVal(Addr(0x02));
  // Uses the codec that Ctx hands to the client, so both sides agree on the types. An answer in
  // JSON would not decode on this path.
  auto bin = Codec()->MarshalBinaryLengthPrefixed(ubd);
  ASSERT_FALSE(bin.err);
  app_->AnswerQuery("custom/staking/unbondingDelegation",
                    [v = bin.value](const appnode::Query&) { return appnode::QueryAnswer::Value(v); });
  auto u = staking.Query(Ctx(), CallData(*staking.ABI, "unbonding_delegation", {Addr(0x01), Addr(0x02)}));
  ASSERT_FALSE(u.err) << u.err.Text();
  // Skips the offset and length words. The binary record has to come back as text that shows the
  // delegator's address.
  const std::string text(u.value.begin() + 64, u.value.end());
  EXPECT_NE(text.find(del), std::string::npos) << text;

  // An empty list still has a valid encoding. It must end as the text "[]", not as an error or an
  // empty value.
  auto no_pairs = Codec()->MarshalBinaryLengthPrefixed(std::vector<kv::Pair>{});
  ASSERT_FALSE(no_pairs.err);
  app_->AnswerQuery("/store/staking/subspace",
                    [v = no_pairs.value](const appnode::Query&) { return appnode::QueryAnswer::Value(v); });
  auto all = staking.Query(Ctx(), CallData(*staking.ABI, "validators", {}));
  ASSERT_FALSE(all.err) << all.err.Text();
  EXPECT_EQ(all.value, abi::EncodeString("[]"));
  // The prefix byte alone selects the whole range of validator records.
  EXPECT_EQ(app_->Queries("/store/staking/subspace")[0].data, std::vector<uint8_t>{0x21});
}

}  // namespace
}  // namespace zyx::chain::evm::contracts
