/*
 * Exercises the staking module through its public surface: names and command trees, default and
 * faulty genesis documents, and the mounted REST routes. Most genesis tests build validators with
 * Val, encode them with Genesis and read the verdict as text through Check, so the JSON decoding
 * is covered together with the checks. States that are built only in code go straight to the free
 * ValidateGenesis. The fixture registers the codecs before each test, which the encoding helpers
 * rely on.
 */
#include "framework/chain-app/x/staking/module.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/staking/types/codec.h"
#include "framework/chain-app/x/staking/types/msgs.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::sdk::staking {
namespace {

namespace appnode = ::zyx::sdk::testutil::appnode;
namespace rt = ::zyx::sdk::client::router::testing;
using sdk::types::BondStatus;
using sdk::types::MustNewDecFromStr;
using sdk::types::ValAddress;

::zyx::crypto::PubKeyPtr Key(uint8_t n) {
  // Only the first seed byte varies, so the same `n` yields the same key on each call and a test
  // can create a duplicate simply by repeating the number.
  std::array<uint8_t, 32> seed{};
  seed[0] = n;
  return ::zyx::crypto::ed25519::PrivKeyEd25519(::zyx::crypto::ed25519::NewKeyFromSeed(seed)).PubKey();
}

class StakingModuleTest : public ::testing::Test {
 protected:
  // Runs before each test in the same process, so every registration called here has to tolerate
  // being repeated.
  void SetUp() override {
    appnode::RegisterForTests();
    ::zyx::crypto::encoding::amino::RegisterCodec();
    sdk::codec::RegisterCodec();
    types::RegisterModuleCodec();
  }

  // A validator with 100 tokens and shares, unjailed, of the given status.
  static types::Validator Val(uint8_t op, uint8_t key, const std::string& moniker, BondStatus status) {
    // `op` fills all 20 bytes of the operator address while `key` picks the consensus key. Keeping
    // them apart lets a test repeat one and vary the other.
    auto v = types::NewValidator(
        ValAddress(std::vector<uint8_t>(20, op)), Key(key), types::NewDescription(moniker, "", "", "", ""));
    v.Status = status;
    v.Tokens = sdk::types::NewInt(100);
    v.DelegatorShares = MustNewDecFromStr("100");
    return v;
  }

  // The genesis JSON with these validators and the default parameters, as a
  // genesis file carries it.
  static std::string Genesis(std::vector<types::Validator> vals) {
    auto g = types::DefaultGenesisState();
    g.Validators = types::Validators{std::move(vals)};
    return amino::json::MustMarshalJSON(types::ModuleCdc(), g);
  }

  // Turns the verdict into text: an empty string means the genesis was accepted, so one comparison
  // covers both passing and failing cases.
  static std::string Check(const std::string& genesis) {
    auto err = AppModuleBasic{}.ValidateGenesis(genesis);
    return err ? err.Text() : "";
  }

  // Builds the expected address from the key itself, formatted with %v as the error messages do,
  // so no address is written out in the tests.
  static std::string ConsHex(uint8_t key) {
    return format::Sprintf("%v", sdk::types::ConsAddress(Key(key)->Address().Bytes()));
  }
};

TEST_F(StakingModuleTest, NameCodecAndCommandTrees) {
  AppModuleBasic m;
  EXPECT_EQ(m.Name(), "staking");

  // A new codec, so the lookups below can find only what this module registered or what a new
  // codec starts with.
  auto cdc = sdk::codec::New();
  m.RegisterCodec(*cdc);
  const auto* reg = cdc->ConcreteByType(typeid(types::MsgDelegate));
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->reg_name, "halden-sdk/MsgDelegate");
  EXPECT_NE(cdc->ConcreteByType(typeid(types::MsgBeginRedelegate)), nullptr);

  auto query = m.GetQueryCmd(appnode::TestCodec());
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->Name(), "staking");
  // Exact counts: adding or removing a direct subcommand of either tree must be matched here.
  EXPECT_EQ(query->Commands().size(), 14u);
  auto tx = m.GetTxCmd(appnode::TestCodec());
  ASSERT_NE(tx, nullptr);
  EXPECT_EQ(tx->Name(), "staking");
  EXPECT_EQ(tx->Commands().size(), 5u);
}

TEST_F(StakingModuleTest, DefaultGenesisIsTheDefaultStateAndPasses) {
  AppModuleBasic m;
  const std::string g = m.DefaultGenesis();
  EXPECT_EQ(g, amino::json::MustMarshalJSON(types::ModuleCdc(), types::DefaultGenesisState()));
  EXPECT_NE(g.find(R"("bond_denom":"zyx")"), std::string::npos);
  EXPECT_EQ(Check(g), "");
}

TEST_F(StakingModuleTest, UndecodableGenesisNamesTheModuleAndKeepsTheCause) {
  types::GenesisState sink;
  // The same bad text is decoded directly to obtain the codec's own error. The test then pins only
  // the added prefix and stays independent of the codec's wording.
  const auto decode_err = amino::json::UnmarshalJSON(types::ModuleCdc(), "not json", &sink);
  ASSERT_TRUE(decode_err);
  auto err = AppModuleBasic{}.ValidateGenesis("not json");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "failed to unmarshal staking genesis state: " + decode_err.Text());
  EXPECT_TRUE(err.Cause());
}

TEST_F(StakingModuleTest, GenesisWithoutValidatorsIsJudgedByItsParameters) {
  EXPECT_EQ(Check(Genesis({})), "");
  // A missing unbonding time is zero.
  EXPECT_EQ(Check("{}"), "unbonding time must be positive: 0");
  auto g = types::DefaultGenesisState();
  // One field is spoiled in an otherwise default state, so the message can come from that field
  // alone.
  g.Params.MaxValidators = 0;
  EXPECT_EQ(Check(amino::json::MustMarshalJSON(types::ModuleCdc(), g)), "max validators must be positive: 0");
}

TEST_F(StakingModuleTest, ValidatorTable) {
  // One row is one validator state. `jailed_message` matters only when `passes` is false, where it
  // selects which of the two texts is expected.
  struct Case {
    std::string name;
    BondStatus status;
    bool jailed;
    bool zero_shares;
    bool passes;
    bool jailed_message;  // else the zero-shares message when failing
  };
  const std::vector<Case> cases = {
      {"bonded", BondStatus::kBonded, false, false, true, false},
      {"jailed unbonded", BondStatus::kUnbonded, true, false, true, false},
      {"jailed unbonding", BondStatus::kUnbonding, true, false, true, false},
      {"jailed bonded", BondStatus::kBonded, true, false, false, true},
      {"zero shares unbonding", BondStatus::kUnbonding, false, true, true, false},
      {"zero shares jailed unbonding", BondStatus::kUnbonding, true, true, true, false},
      {"zero shares unbonded", BondStatus::kUnbonded, false, true, false, false},
      {"zero shares bonded", BondStatus::kBonded, false, true, false, false},
      // The jailed check comes first.
      {"zero shares jailed bonded", BondStatus::kBonded, true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = Val(1, 1, "node-a", c.status);
    // The changes to `v` must come before `want` is built, because the zero-shares message
    // contains the whole validator as printed by v.String().
    v.Jailed = c.jailed;
    if (c.zero_shares) v.DelegatorShares = sdk::types::ZeroDec();
    std::string want;
    if (!c.passes) {
      want = c.jailed_message
                 ? "validator is bonded and jailed in genesis state: moniker node-a, address " + ConsHex(1)
                 : "bonded/unbonded genesis validator cannot have zero delegator shares, validator: " + v.String();
    }
    // A first, sound validator does not change the verdict on the second.
    EXPECT_EQ(Check(Genesis({Val(2, 2, "node-b", BondStatus::kBonded), v})), want);
  }
}

TEST_F(StakingModuleTest, DuplicateKeyNamesTheSecondValidatorAndStopsThere) {
  // Operator 2 with key 1: the operator differs from the first validator's, so only the shared
  // consensus key can trigger the error.
  auto second = Val(2, 1, "second", BondStatus::kBonded);
  second.Jailed = true;  // not reported: the duplicate check comes first
  EXPECT_EQ(Check(Genesis({Val(1, 1, "first", BondStatus::kBonded), second})),
            "duplicate validator in genesis state: moniker second, address " + ConsHex(1));
  // A 20-byte address prints as two hex digits per byte, hence 40. This also guards against an
  // empty expected address making the comparison above too weak.
  EXPECT_EQ(ConsHex(1).size(), 40u);
  // Different keys with the same operator are not duplicates here.
  EXPECT_EQ(Check(Genesis({Val(1, 1, "a", BondStatus::kBonded), Val(1, 2, "b", BondStatus::kBonded)})), "");
  // A bad parameter is not reached after a validator fault.
  auto g = types::DefaultGenesisState();
  // The parameter is invalid too, so getting the duplicate message proves that validators are
  // judged first.
  g.Params.MaxValidators = 0;
  g.Validators = types::Validators{{Val(1, 1, "first", BondStatus::kBonded), Val(2, 1, "second", BondStatus::kBonded)}};
  EXPECT_EQ(Check(amino::json::MustMarshalJSON(types::ModuleCdc(), g)),
            "duplicate validator in genesis state: moniker second, address " + ConsHex(1));
}

TEST_F(StakingModuleTest, ValidatorsWithoutKeyDoNotCrashTheCheck) {
  // Checked as a state in memory, without passing through JSON, because the missing keys are set
  // directly on the records.
  types::GenesisState g = types::DefaultGenesisState();
  auto a = Val(1, 1, "a", BondStatus::kBonded);
  a.ConsPubKey = nullptr;
  auto b = Val(2, 2, "b", BondStatus::kBonded);
  b.ConsPubKey = nullptr;
  // A single keyless validator is accepted, as its empty key has not been seen yet; adding a
  // second one repeats that empty key and fails. The expected text ends after "address " because
  // there is no key to derive an address from.
  g.Validators = types::Validators{{a}};
  EXPECT_FALSE(ValidateGenesis(g));
  g.Validators = types::Validators{{a, b}};
  auto err = ValidateGenesis(g);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "duplicate validator in genesis state: moniker b, address ");
}

TEST_F(StakingModuleTest, RESTRoutesMountQueryAndTransactionRoutes) {
  auto app = appnode::AppNode::Start();
  // The test node answers this path with default parameters encoded by the module codec, so the
  // GET below runs through route, query and reply without a real chain.
  app->AnswerQuery("custom/staking/parameters", [](const appnode::Query&) {
    const std::string json = amino::json::MustMarshalJSON(types::ModuleCdc(), types::DefaultParams());
    return appnode::QueryAnswer::Value(std::vector<uint8_t>(json.begin(), json.end()));
  });
  auto ctx = client::cli::CLIContext{}.WithNodeURI(app->Remote()).WithCodec(appnode::TestCodec()).WithTrustNode(true);
  sdk::client::router::Router r;
  // Routes are mounted before the router is turned into the server's handler, and one call has to
  // provide both the query and the transaction routes.
  AppModuleBasic{}.RegisterRESTRoutes(ctx, r);
  rt::TestServer server(r.AsHandler());

  auto params = rt::Do(server.Port(), "GET", "/staking/parameters");
  EXPECT_EQ(params.status, 200) << params.body;
  EXPECT_NE(params.body.find(R"("max_validators":100)"), std::string::npos) << params.body;
  // Exactly one recorded query shows that the reply came from the node and that the route asked it
  // once.
  EXPECT_EQ(app->Queries("custom/staking/parameters").size(), 1u);

  const std::string del = sdk::types::AccAddress(std::vector<uint8_t>(20, 1)).String();
  // The body is cut-off JSON, so the handler stops while reading it. Reaching that decode error is
  // enough to prove the POST route is mounted, and no valid message or sender is needed.
  auto post = rt::Do(server.Port(), "POST", "/staking/delegators/" + del + "/delegations",
                     {{"Content-Type", "application/json"}}, "{");
  EXPECT_EQ(post.status, 400);
  EXPECT_NE(post.body.find("failed to decode JSON payload"), std::string::npos) << post.body;
}

}  // namespace
}  // namespace zyx::sdk::staking
