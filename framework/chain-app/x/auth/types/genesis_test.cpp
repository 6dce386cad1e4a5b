/*
 * Tests the genesis account checks and AccountRetriever without a real node. An account type that
 * counts its Validate calls makes the order of the checks visible, and a fake querier records what
 * it was asked and returns a prepared answer or error. The retriever test changes that one fake
 * step by step, so its later checks depend on the state set before them.
 */
#include "framework/chain-app/x/auth/types/genesis.h"

#include <gtest/gtest.h>

#include "framework/chain-app/x/auth/types/account_retriever.h"
#include "framework/chain-app/x/auth/types/addr_test.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::sdk::auth::types {
namespace {

using testing_support::Addr;

// Counts Validate calls so the order of the checks shows.
class CountingAccount final : public BaseAccount {
 public:
  using BaseAccount::BaseAccount;
  // Reached by virtual call through the GenesisAccount pointer. The method is const, which is why
  // the counter is mutable.
  errors::Error Validate() const override {
    ++calls;
    return BaseAccount::Validate();
  }
  mutable int calls = 0;
};

TEST(GenesisTest, DuplicateBeforeOwnValidate) {
  auto a = std::make_shared<CountingAccount>(Addr(1), sdk::types::Coins{}, nullptr, 0, 0);
  auto b = std::make_shared<CountingAccount>(Addr(1), sdk::types::Coins{}, nullptr, 1, 0);
  auto err = ValidateGenAccounts(GenesisAccounts{{a, b}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "duplicate account found in genesis state; address: " + Addr(1).String());
  // The first account was checked once. The second, with the same address, was refused before its
  // own check could run.
  EXPECT_EQ(a->calls, 1);
  EXPECT_EQ(b->calls, 0);
  EXPECT_TRUE((GenesisAccounts{{a}}).Contains(Addr(1)));
  EXPECT_FALSE((GenesisAccounts{{a}}).Contains(Addr(2)));

  std::array<uint8_t, 32> seed{};
  crypto::ed25519::PrivKeyEd25519 priv(crypto::ed25519::NewKeyFromSeed(seed));
  // Addr(3) is not derived from this key, so BaseAccount::Validate fails and its text ends up
  // inside the genesis message.
  auto bad = std::make_shared<BaseAccount>(Addr(3), sdk::types::Coins{}, priv.PubKey(), 0, 0);
  EXPECT_EQ(ValidateGenAccounts(GenesisAccounts{{bad}}).Text(),
            "invalid account found in genesis state; address: " + Addr(3).String() +
                ", error: pubkey and address pair is invalid");
  EXPECT_FALSE(ValidateGenesis(DefaultGenesisState()));
  PermissionsForAddress perms({"minter", "burner"}, Addr(1));
  EXPECT_TRUE(perms.HasPermission("minter"));
  EXPECT_FALSE(perms.HasPermission("Minter"));
}

class FakeNode final : public NodeQuerier {
 public:
  // A non-empty err wins over answer. Errors carry height 4 and answers height 12, so a test can
  // tell which path a returned height came from.
  errors::Result<Answer> QueryWithData(const std::string& path, const std::vector<uint8_t>& data) const override {
    last_path = path;
    last_data = std::string(data.begin(), data.end());
    if (!err.empty()) return {Answer{{}, 4}, errors::Error::New(err)};
    return {Answer{std::vector<uint8_t>(answer.begin(), answer.end()), 12}, {}};
  }
  std::string answer, err;
  mutable std::string last_path, last_data;
};

TEST(RetrieverTest, QueriesAndDecodes) {
  crypto::encoding::amino::RegisterCodec();
  RegisterModuleCodec();
  AccountPtr acc = std::make_shared<BaseAccount>(Addr(5), sdk::types::Coins{}, nullptr, 8, 9);
  FakeNode node;
  // Encoded through AccountPtr so that the answer has the type wrapper the retriever needs to
  // choose a concrete type.
  node.answer = amino::json::MustMarshalJSON(ModuleCdc(), acc);
  AccountRetriever r(node);
  auto got = r.GetAccountWithHeight(Addr(5));
  ASSERT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.value.second, 12);
  EXPECT_EQ(node.last_path, "custom/acc/account");
  EXPECT_EQ(node.last_data, "{\"Address\":\"" + Addr(5).String() + "\"}");
  // The values 8 and 9 differ, so a swapped pair would show.
  auto ns = r.GetAccountNumberSequence(Addr(5));
  EXPECT_EQ(ns.value.first, 8u);
  EXPECT_EQ(ns.value.second, 9u);

  node.err = "account zyx1... does not exist";
  EXPECT_EQ(r.EnsureExists(Addr(5)).Text(), node.err);
  // The height must come through although the query failed.
  EXPECT_EQ(r.GetAccountWithHeight(Addr(5)).value.second, 4);
  // Has to be cleared first, since the fake would otherwise return the old error and the new
  // answer would go unused.
  node.err.clear();
  // Well-formed JSON with a type name the codec does not know, so the failure comes from decoding.
  node.answer = R"({"type":"halden-sdk/Unknown","value":{}})";
  EXPECT_TRUE(r.GetAccount(Addr(5)).err);
  // An answer that holds no account must give an error, not a null pointer with success.
  node.answer = "null";
  EXPECT_TRUE(r.GetAccount(Addr(5)).err);
}

}  // namespace
}  // namespace zyx::sdk::auth::types
