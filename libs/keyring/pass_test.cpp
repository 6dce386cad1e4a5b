// The pass store with a throw-away gpg key in a temporary GNUPGHOME.
// Skipped when gpg or pass are missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "libs/keyring/item_test.h"
#include "libs/keyring/keyring.h"
#include "libs/keyring/pass_store_test.h"
#include "libs/keyring/process.h"

namespace zyx::keyring {
namespace {

namespace fs = std::filesystem;

// The whole suite shares one store, so the key is generated once. After a failed Start the object
// is kept until tear-down, because SetUp still reads Why() from it for the skip message.
class NeedsPass : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    store_ = new testing::ThrowAwayPassStore;
    ready_ = store_->Start();
  }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << store_->Why();
  }

  Config PassConfig(std::string prefix) {
    Config cfg;
    // With a single backend allowed, Open cannot fall back to another one and hide a failure.
    cfg.AllowedBackends = {"pass"};
    cfg.ServiceName = "zyx";
    cfg.PassDir = store_->StoreDir();
    cfg.PassPrefix = std::move(prefix);
    return cfg;
  }
  static fs::path Root() { return store_->Root(); }

  static inline testing::ThrowAwayPassStore* store_ = nullptr;
  static inline bool ready_ = false;
};

using testing_support::MakeItem;

TEST_F(NeedsPass, RoundTripUnderAPrefix) {
  auto prefix = (Root() / "home" / "keyring-zyx").string();  // an absolute path, as the keybase gives
  auto kr = Open(PassConfig(prefix));
  ASSERT_TRUE(kr.ok()) << kr.err;
  EXPECT_EQ(kr.value->Backend(), "pass");
  // Nothing has been stored yet, so this covers the case of a prefix directory that does not
  // exist.
  auto empty = kr.value->Keys();
  ASSERT_TRUE(empty.ok()) << empty.err;
  EXPECT_TRUE(empty->empty());

  // The explicit length of 10 is needed because the data starts with a NUL; without it the string
  // would be empty.
  Item a = MakeItem("a.info", std::string("\x00\x01 binary\n", 10));
  a.Label = "label";
  ASSERT_FALSE(kr.value->Set(a));
  ASSERT_FALSE(kr.value->Set(MakeItem("-- -n.address", "a.info")));
  auto got = kr.value->Get("a.info");
  ASSERT_TRUE(got.ok()) << got.err;
  EXPECT_EQ(*got, a);
  EXPECT_EQ(kr.value->Get("-- -n.address")->Data, std::vector<uint8_t>({'a', '.', 'i', 'n', 'f', 'o'}));

  auto keys = kr.value->Keys();
  ASSERT_TRUE(keys.ok()) << keys.err;
  // Keys gives no order, so the list is sorted before comparing.
  std::sort(keys->begin(), keys->end());
  EXPECT_EQ(*keys, (std::vector<std::string>{"-- -n.address", "a.info"}));

  // The secret is encrypted in the store, not kept in the clear.
  EXPECT_TRUE(fs::exists(store_->StoreDir() + "/" + prefix + "/a.info.gpg"));

  ASSERT_FALSE(kr.value->Remove("a.info"));
  EXPECT_TRUE(kr.value->Get("a.info").err.Is(ErrKeyNotFound()));
  EXPECT_TRUE(kr.value->Remove("a.info").Is(ErrKeyNotFound()));
}

// The name travels as a single argument. If a shell evaluated it anywhere on the way, the marker
// file would appear.
TEST_F(NeedsPass, ShellTextInNamesStaysText) {
  auto kr = Open(PassConfig("p"));
  ASSERT_TRUE(kr.ok()) << kr.err;
  std::string marker = (Root() / "pwned").string();
  std::string name = "x; touch " + marker + " $(touch " + marker + ")";
  ASSERT_FALSE(kr.value->Set(MakeItem(name, "v")));
  EXPECT_TRUE(kr.value->Get(name).ok());
  EXPECT_FALSE(fs::exists(marker));
}

// Covers a store directory without .gpg-id and then a missing program; Open reports both as the
// same error.
TEST_F(NeedsPass, UninitialisedStoreIsNotAvailable) {
  auto cfg = PassConfig("");
  cfg.PassDir = (Root() / "nowhere").string();
  EXPECT_TRUE(Open(cfg).err.Is(ErrNoAvailImpl()));
  cfg.PassDir = store_->StoreDir();
  cfg.PassCmd = "no-such-pass-program";
  EXPECT_TRUE(Open(cfg).err.Is(ErrNoAvailImpl()));
}

}  // namespace
}  // namespace zyx::keyring
