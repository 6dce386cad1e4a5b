// The key map of `rest-server --unlock-key`, over the client's registrations.
#include <gtest/gtest.h>

#include <sstream>

#include "chain/cmd/zyxcli/startup.h"
#include "chain/crypto/derive.h"
#include "chain/rpc/rest_server.h"
#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "libs/cli/registry.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::zyxcli {
namespace {

using chain::rpc::UnlockKeys;

// UnlockKeys takes only names and an input stream, so the backend and the home reach it through
// the registry, which SetUp fills and TearDown clears. Add writes to that same home directly.
class UnlockKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Startup(); }
  void SetUp() override {
    cli::Config().Reset();
    cli::Config().Set("keyring-backend", "test");
    cli::Config().Set("home", home_.path());
  }
  void TearDown() override { cli::Config().Reset(); }

  // A key in the home's test keyring: Ethereum-style unless `plain`.
  sdk::crypto::keys::InfoPtr Add(const std::string& name, const std::string& mnemonic, bool plain = false) {
    std::istringstream none;
    sdk::client::input::Reader in(none);
    auto kb = sdk::crypto::keys::NewKeyring(
        "zyx", "test", home_.path(), in,
        plain ? std::vector<sdk::crypto::keys::KeybaseOption>{} : chain::crypto::EthSecp256k1Options());
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_FALSE(kb.err) << kb.err.Text();
    // The path is given in full with coin type 60, so the address configuration's 118 plays no
    // part.
    auto info = kb.value->CreateAccount(
        name, mnemonic, "", "40718263", "44'/60'/0'/0/0", plain ? "secp256k1" : "eth_secp256k1");
    EXPECT_FALSE(info.err) << info.err.Text();
    return info.value;
  }

  // A new fixture object is made for each test, so each starts with an empty keyring.
  testsupport::TempDir home_;
};

constexpr char kMnemonicA[] =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// A second phrase gives "b" its own address; with the same phrase both names would share one map
// entry.
constexpr char kMnemonicB[] = "legal winner thank year wave sausage worth useful legal winner thank yellow";

TEST_F(UnlockKeysTest, NamesInOrderEmptyOnesSkipped) {
  const auto a = Add("a", kMnemonicA);
  const auto b = Add("b", kMnemonicB);
  std::istringstream nothing;
  // Four names give two entries: the empty one is skipped and the repeated "a" falls on the same
  // address.
  auto keys = UnlockKeys({"a", "", "b", "a"}, nothing);
  ASSERT_FALSE(keys.err) << keys.err.Text();
  ASSERT_EQ(keys.value.size(), 2u);
  for (const auto& info : {a, b}) {
    ::zyx::ethereum::Address addr{};
    const auto bytes = info->GetPubKey()->Address();
    std::copy_n(bytes.begin(), addr.size(), addr.begin());
    ASSERT_EQ(keys.value.count(addr), 1u);
    // The map holds private keys, so each is checked by deriving its public key and comparing it
    // with the stored entry's.
    EXPECT_TRUE(keys.value.at(addr).PubKey()->Equals(*info->GetPubKey()));
  }
  auto none = UnlockKeys({}, nothing);
  ASSERT_FALSE(none.err);
  EXPECT_TRUE(none.value.empty());
}

TEST_F(UnlockKeysTest, RefusesUnknownNamesAndOtherKeyTypes) {
  // Same phrase and path as "a" above, so only the key's type can cause the refusal.
  Add("plain", kMnemonicA, /*plain=*/true);
  std::istringstream nothing;
  auto other = UnlockKeys({"plain"}, nothing);
  ASSERT_TRUE(other.err);
  EXPECT_EQ(other.err.Text(), "invalid private key type: secp256k1.PrivKeySecp256k1");
  EXPECT_TRUE(UnlockKeys({"nobody"}, nothing).err);
}

}  // namespace
}  // namespace zyx::zyxcli
