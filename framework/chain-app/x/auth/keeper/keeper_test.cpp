/*
 * Exercises the keeper against an in-memory store: numbering, storage order, debug output, lookup
 * errors and parameters. The fixture builds a fresh store and keeper for each of its tests, so
 * account numbers start again from 0 every time. The module permission test stands apart and uses
 * a bare keeper, since those methods read only the permission map.
 */
#include "framework/chain-app/x/auth/keeper/keeper.h"

#include <gtest/gtest.h>

#include <map>

#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "framework/chain-app/testutil/memstore/memstore.h"
#include "framework/chain-app/store/types/named_key_test.h"

namespace zyx::sdk::auth::keeper {
namespace {

namespace st = store::types;

using st::testing::NamedKey;

// Repeats one byte 20 times, so addresses sort by that byte.
AccAddress Addr(uint8_t b) { return AccAddress(std::vector<uint8_t>(20, b)); }

class KeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    crypto::encoding::amino::RegisterCodec();
    auto& cdc = auth::types::ModuleCdc();
    key_ = std::make_shared<NamedKey>("acc");
    k_.key = key_;
    // The keeper holds a plain pointer, so the codec has to outlive it; this one is obtained by
    // reference from ModuleCdc.
    k_.cdc = &cdc;
    k_.proto = [] { return std::make_shared<auth::types::BaseAccount>(); };
    auth::types::Params p;
    // The parameters get store keys of their own, apart from "acc", and their key table is
    // registered before any test reads or writes them.
    k_.paramSubspace =
        params::subspace::NewSubspace(
            cdc, std::make_shared<NamedKey>("params"), std::make_shared<NamedKey>("transient_params"), "auth")
            .WithKeyTable(params::subspace::NewKeyTable().RegisterParamSet(p));
    ctx_ = Context{}.WithMultiStore(testutil::memstore::New());
  }
  st::StoreKeyPtr key_;
  AccountKeeper k_;
  Context ctx_;
};

TEST_F(KeeperTest, AccountNumbersCountAndAreNeverReused) {
  EXPECT_EQ(k_.GetNextAccountNumber(ctx_), 0u);
  auto raw = ctx_.KVStore(key_)->Get(st::ByteView(kGlobalAccountNumberKey));
  // The first 0x01 is the length of the value and the second is the value, the next free number 1.
  EXPECT_EQ(std::vector<uint8_t>(raw.data(), raw.data() + raw.size()), (std::vector<uint8_t>{0x01, 0x01}));
  EXPECT_EQ(k_.GetNextAccountNumber(ctx_), 1u);
  auto a = k_.NewAccountWithAddress(ctx_, Addr(1));
  // The same address is used twice to show that numbers follow calls, not addresses. The two
  // direct calls above took 0 and 1, leaving 2 and 3 for these accounts.
  auto b = k_.NewAccountWithAddress(ctx_, Addr(1));
  EXPECT_EQ(a->GetAccountNumber(), 2u);
  EXPECT_EQ(b->GetAccountNumber(), 3u);
  EXPECT_EQ(a->GetCodeHash(), auth::types::EmptyCodeHash());
}

TEST_F(KeeperTest, StoreReadIterateRemove) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(k_.GetAccount(ctx_, Addr(1)), nullptr);
  // Inserted out of order on purpose: addresses 3, 1 and 2 receive numbers 0, 1 and 2, so address
  // 2 ends up with number 2 and key order differs from insertion order.
  for (uint8_t b : {3, 1, 2}) k_.SetAccount(ctx_, k_.NewAccountWithAddress(ctx_, Addr(b)));
  // The context carries no transaction bytes, so neither the failed lookup nor the three writes
  // may print anything.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  auto got = k_.GetAccount(ctx_, Addr(2));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->GetAccountNumber(), 2u);
  EXPECT_EQ(got->GetCodeHash(), auth::types::EmptyCodeHash());

  std::vector<AccountPtr> seen;
  k_.IterateAccounts(ctx_, [&](const AccountPtr& a) {
    seen.push_back(a);
    // Returning true on the first account must end the scan, which leaves exactly one entry:
    // address 1, the lowest key, although it was stored second.
    return true;
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]->GetAddress().Bytes(), Addr(1).Bytes());
  EXPECT_EQ(k_.GetAllAccounts(ctx_).size(), 3u);
  k_.RemoveAccount(ctx_, got);
  EXPECT_EQ(k_.GetAccount(ctx_, Addr(2)), nullptr);
  EXPECT_EQ(k_.GetAllAccounts(ctx_).size(), 2u);
}

TEST_F(KeeperTest, DebugLineOnlyWithTxBytes) {
  // Built directly instead of through NewAccount, so no initial code hash is filled in and the
  // debug condition can hold.
  auto acc = std::make_shared<auth::types::BaseAccount>(Addr(0xAB), sdk::types::Coins{}, nullptr, 0, 0);
  testing::internal::CaptureStdout();
  k_.SetAccount(ctx_, acc);
  // Only this second write has transaction bytes, so one line is expected in total, ending in
  // their hex form "dead".
  k_.SetAccount(ctx_.WithTxBytes({0xde, 0xad}), acc);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "debug for SetAccount info  addr " + sdk::types::HexString(Addr(0xAB)) +
                     " checktx false simulate false codehash is nil 0 txbytes is  dead\n");
}

TEST_F(KeeperTest, UnknownAddressErrors) {
  auto seq = k_.GetSequence(ctx_, Addr(9));
  ASSERT_TRUE(seq.err);
  EXPECT_TRUE(seq.err.Is(sdk::types::errors::ErrUnknownAddress()));
  EXPECT_EQ(seq.err.Text(), "unknown address: account " + Addr(9).String() + " does not exist");
  EXPECT_TRUE(k_.GetPubKey(ctx_, Addr(9)).err);
  // Once an account is stored under the same address, the lookup that failed above succeeds and
  // returns its sequence, 6.
  k_.SetAccount(ctx_, std::make_shared<auth::types::BaseAccount>(Addr(9), sdk::types::Coins{}, nullptr, 4, 6));
  EXPECT_EQ(k_.GetSequence(ctx_, Addr(9)).value, 6u);
}

TEST_F(KeeperTest, ParamsRoundTrip) {
  auto p = auth::types::DefaultParams();
  p.TxSigLimit = 3;
  k_.SetParams(ctx_, p);
  EXPECT_TRUE(k_.GetParams(ctx_).Equal(p));
  // A zero memo limit is rejected while being written, and the failure arrives as a Panic rather
  // than as a returned error.
  p.MaxMemoCharacters = 0;
  EXPECT_THROW(k_.SetParams(ctx_, p), errors::Panic);
}

// Supplies just a name and a permission list, the two things ValidatePermissions reads from an
// account.
struct FakeModuleAccount final : auth::types::ModuleAccountI {
  FakeModuleAccount(std::string n, std::vector<std::string> p) : name(std::move(n)), perms(std::move(p)) {}
  std::string name;
  std::vector<std::string> perms;
  std::string GetName() const override { return name; }
  std::vector<std::string> GetPermissions() const override { return perms; }
};

// No store, codec or context is set up here, so this keeper can serve only the permission map
// methods.
TEST(ModuleAccounts, PermissionsAndAddresses) {
  AccountKeeper k;
  k.permAddrs.emplace("distribution", auth::types::PermissionsForAddress({"minter", "burner"}, Addr(0x44)));
  struct Case {
    FakeModuleAccount macc;
    std::string err;
  } cases[] = {
      {FakeModuleAccount("distribution", {"burner", "minter"}), ""},
      {FakeModuleAccount("distribution", {"minter", "staking", "other"}), "invalid module permission staking"},
      {FakeModuleAccount("unknown", {"minter"}), "invalid module permission minter"},
      {FakeModuleAccount("unknown", {}), ""},
      {FakeModuleAccount("distribution", {"Minter"}), "invalid module permission Minter"},
  };
  // The cases show that order does not matter, that the first missing permission is the one
  // reported ("staking", not "other"), and that names are case-sensitive ("Minter" fails).
  for (const auto& c : cases) {
    errors::Error err = k.ValidatePermissions(c.macc);
    EXPECT_EQ(err ? err.Text() : "", c.err) << c.macc.name;
  }
  EXPECT_EQ(k.GetModuleAddress("distribution"), Addr(0x44));
  EXPECT_TRUE(k.GetModuleAddress("unknown").Empty());
  auto [addr, perms] = k.GetModuleAddressAndPermissions("distribution");
  EXPECT_EQ(addr, Addr(0x44));
  EXPECT_EQ(perms, (std::vector<std::string>{"minter", "burner"}));
  auto [none, no_perms] = k.GetModuleAddressAndPermissions("unknown");
  EXPECT_TRUE(none.Empty());
  EXPECT_TRUE(no_perms.empty());
}

}  // namespace
}  // namespace zyx::sdk::auth::keeper
