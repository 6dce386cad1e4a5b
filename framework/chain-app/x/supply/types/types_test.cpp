/*
 * Pins down the addresses, texts and error messages that module accounts and the supply record
 * must give. Accounts are built from a name and then altered in one field, so that a chosen check
 * fails. An error value tests true when it holds an error, so EXPECT_FALSE on such a call means it
 * succeeded. The test of auth's codec calls RegisterModule first, because that codec learns of
 * ModuleAccount through it.
 */
#include <gtest/gtest.h>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/supply/types/account.h"
#include "framework/chain-app/x/supply/types/supply.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::sdk::supply::types {
namespace {

using sdk::types::NewInt64Coin;
using testsupport::PanicText;

// The name is hashed with its spaces: one trailing space gives 2810... in place of 4fea..., so
// trimming must not reach the address.
TEST(ModuleAccounts, AddressComesFromTheNameAsItIs) {
  auto acc = NewEmptyModuleAccount("bonded_tokens_pool", {"burner", "staking"});
  EXPECT_EQ(testsupport::Hex(acc.GetAddress().Bytes()), "4fea76427b8345861e80a3540a8a9d936fd39391");
  EXPECT_EQ(
      testsupport::Hex(NewModuleAddress("bonded_tokens_pool ").Bytes()), "281091ede4facb09ef15691370a35e4232bb355f");
  EXPECT_FALSE(acc.Validate());

  // The trimmed name's address under the untrimmed name.
  auto moved = acc;
  moved.Name = "bonded_tokens_pool ";
  EXPECT_EQ(moved.Validate().Text(),
            "address " + acc.GetAddress().String() + " cannot be derived from the module name 'bonded_tokens_pool '");
  // Three spaces do not match the address either; getting the blank message shows that this check
  // runs first.
  moved.Name = "   ";
  EXPECT_EQ(moved.Validate().Text(), "module account name cannot be blank");
  // A key of another address.
  auto keyed = acc;
  // Name and address still agree here, so validation gets as far as the base account, where the
  // freshly generated key does not match the address.
  keyed.Base.PubKey = crypto::secp256k1::GenPrivKey().PubKey();
  EXPECT_EQ(keyed.Validate().Text(), "pubkey and address pair is invalid");
}

TEST(ModuleAccounts, PermissionsAndRefusedSetters) {
  // The first entry is valid and the second blank, so the check must go past the first; the next
  // line shows that an empty list is allowed.
  EXPECT_EQ(PanicText([] { NewEmptyModuleAccount("minter", {"minter", "  "}); }), "module permission is empty");
  EXPECT_EQ(PanicText([] { NewEmptyModuleAccount("minter", {}); }), testsupport::kNoPanic);
  auto acc = NewEmptyModuleAccount("mint", {"minter"});
  EXPECT_TRUE(acc.HasPermission("minter"));
  EXPECT_FALSE(acc.HasPermission("Minter"));
  EXPECT_FALSE(acc.HasPermission("minter "));
  EXPECT_EQ(acc.GetName(), "mint");
  EXPECT_EQ(acc.GetPermissions(), std::vector<std::string>{"minter"});
  EXPECT_EQ(acc.SetPubKey(crypto::secp256k1::GenPrivKey().PubKey()).Text(), "not supported for module accounts");
  EXPECT_EQ(acc.SetSequence(4).Text(), "not supported for module accounts");
  EXPECT_EQ(acc.GetPubKey(), nullptr);
  EXPECT_EQ(acc.GetSequence(), 0u);
  EXPECT_FALSE(acc.SetAccountNumber(9));
  EXPECT_EQ(acc.GetAccountNumber(), 9u);
}

TEST(ModuleAccounts, JSONAndYAMLForms) {
  auto acc = NewEmptyModuleAccount("distribution", {"minter", "burner"});
  // A newly built account has no code hash, unlike one read from JSON, which gets the empty code's
  // hash below.
  EXPECT_TRUE(acc.GetCodeHash().empty());
  const std::string addr = acc.GetAddress().String();
  const std::string want =
      R"({"address":")" + addr +
      R"(","coins":[],"public_key":"","account_number":0,"sequence":0,)"
      R"("name":"distribution","permissions":["minter","burner"]})";
  EXPECT_EQ(acc.MarshalJSON().value, want);
  EXPECT_EQ(acc.String(), "address: " + addr +
                              "\ncoins: []\npublic_key: \"\"\naccount_number: 0\nsequence: 0\nname: distribution\n"
                              "permissions:\n- minter\n- burner\n");

  ModuleAccount back;
  // Sequence 4 arrives although SetSequence refuses it, as reading builds the base account anew.
  // The non-zero numbers would expose a field that was skipped.
  ASSERT_FALSE(back.UnmarshalJSON(R"({"address":")" + addr +
                                  R"(","coins":[{"denom":"zyx","amount":"5"}],"public_key":"ignored",)"
                                  R"("account_number":3,"sequence":4,"name":"distribution","permissions":[]})"));
  EXPECT_EQ(back.GetAddress(), acc.GetAddress());
  EXPECT_EQ(back.GetCoins().String(), "5zyx");
  EXPECT_EQ(back.GetAccountNumber(), 3u);
  EXPECT_EQ(back.GetSequence(), 4u);
  EXPECT_EQ(back.GetPubKey(), nullptr);
  EXPECT_EQ(back.GetCodeHash(), auth::types::EmptyCodeHash());
  EXPECT_TRUE(back.Permissions.empty());
  // Numbers are bare; a failed read leaves the account as it was.
  EXPECT_TRUE(back.UnmarshalJSON(R"({"name":"x","sequence":"4"})"));
  // The bad input gives the name x before its quoted sequence, so the old name shows that nothing
  // was stored on the way to the failure.
  EXPECT_EQ(back.Name, "distribution");
  EXPECT_TRUE(back.UnmarshalJSON("[]"));
}

TEST(ModuleAccounts, TravelInAnAccountSlotOfAuthsCodec) {
  RegisterModule();
  auth::types::AccountPtr acc = std::make_shared<ModuleAccount>(NewEmptyModuleAccount("gov", {"burner"}));
  auto text = amino::json::MarshalJSON(auth::types::ModuleCdc(), acc);
  ASSERT_FALSE(text.err) << text.err.Text();
  // rfind from position 0 can match only at the start, making this a prefix test that need not
  // spell out the address.
  EXPECT_EQ(text.value.rfind(R"({"type":"halden-sdk/ModuleAccount","value":{"address":")", 0), 0u) << text.value;
  auth::types::AccountPtr back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(auth::types::ModuleCdc(), text.value, &back));
  const auto* m = dynamic_cast<const ModuleAccount*>(back.get());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Name, "gov");
  // The binary form round-trips too.
  auto bz = auth::types::ModuleCdc().MarshalBinaryBare(acc);
  ASSERT_FALSE(bz.err) << bz.err.Text();
  auth::types::AccountPtr bin;
  ASSERT_FALSE(auth::types::ModuleCdc().UnmarshalBinaryBare(bz.value, &bin));
  ASSERT_NE(dynamic_cast<const ModuleAccount*>(bin.get()), nullptr);
  EXPECT_EQ(bin->GetAddress(), acc->GetAddress());
}

TEST(SupplyRecord, InflateDeflateAndValidate) {
  auto s = NewSupply(Coins{NewInt64Coin("abc", 2), NewInt64Coin("zyx", 10)});
  // s stays 2abc,10zyx throughout, so each result is worked from it: 10 + 5 = 15 here and 10 - 4 =
  // 6 below, with abc untouched.
  EXPECT_EQ(s.Inflate(Coins{NewInt64Coin("zyx", 5)})->GetTotal().String(), "2abc,15zyx");
  EXPECT_EQ(s.Deflate(Coins{NewInt64Coin("zyx", 4)})->GetTotal().String(), "2abc,6zyx");
  EXPECT_TRUE(s.Deflate(s.Total)->GetTotal().Empty());
  EXPECT_EQ(PanicText([&] { s.Deflate(Coins{NewInt64Coin("zyx", 11)}); }), "negative coin amount");
  EXPECT_EQ(s.SetTotal(Coins{})->String(), "total: []\n");
  EXPECT_EQ(s.String(), "total:\n- denom: abc\n  amount: \"2\"\n- denom: zyx\n  amount: \"10\"\n");
  EXPECT_FALSE(NewSupply(Coins{}).ValidateBasic());
  // The repeated denom makes the list invalid; the message prints both entries, so construction
  // did not merge them into 3zyx.
  EXPECT_EQ(NewSupply(Coins{NewInt64Coin("zyx", 1), NewInt64Coin("zyx", 2)}).ValidateBasic().Text(),
            "invalid total supply: 1zyx,2zyx");
}

TEST(SupplyRecord, GenesisAndQueryRecords) {
  EXPECT_EQ(amino::json::MustMarshalJSON(ModuleCdc(), DefaultGenesisState()), R"({"supply":[]})");
  EXPECT_EQ(amino::json::MustMarshalJSON(ModuleCdc(), QueryTotalSupplyParams{1, 0}), R"({"Page":"1","Limit":"0"})");
  EXPECT_EQ(amino::json::MustMarshalJSON(ModuleCdc(), QuerySupplyOfParams{"zyx"}), R"({"Denom":"zyx"})");
  // Held through the interface, the record is wrapped with its registered type name; plain structs
  // such as the ones above are not.
  std::shared_ptr<SupplyI> s = std::make_shared<Supply>(Coins{NewInt64Coin("zyx", 1)});
  EXPECT_EQ(amino::json::MustMarshalJSON(ModuleCdc(), s),
            R"({"type":"halden-sdk/Supply","value":{"total":[{"denom":"zyx","amount":"1"}]}})");
}

}  // namespace
}  // namespace zyx::sdk::supply::types
