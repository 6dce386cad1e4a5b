// The keyring keybase over the operating-system stores: the pass store with
// a throw-away gpg key, Secret Service (gnome-keyring-daemon) and KWallet (a
// test service of our own) on a private session bus. Each suite skips when
// its programs are missing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "framework/chain-app/crypto/keys/keyring.h"
#include "framework/chain-app/crypto/keys/keys_test_support.h"
#include "libs/keyring/testutil/dbus_session.h"
#include "libs/keyring/pass_store_test.h"
#include "libs/keyring/process.h"

namespace zyx::sdk::crypto::keys {
namespace {

using namespace keys::keystest;  // NOLINT
namespace fs = std::filesystem;

void RoundTrip(Keybase& kb) {
  auto made = kb.CreateAccount("alice", kMnemonic, "", "x", kPath0, "secp256k1");
  ASSERT_TRUE(made.ok()) << made.err;
  auto got = kb.Get("alice");
  ASSERT_TRUE(got.ok()) << got.err;
  EXPECT_EQ(got.value->GetType(), TypeLocal);
  auto addr = errors::Must(types::AccAddressFromBech32(kBech0));
  auto byAddr = kb.GetByAddress(addr);
  ASSERT_TRUE(byAddr.ok()) << byAddr.err;
  EXPECT_EQ(byAddr.value->GetName(), "alice");
  ASSERT_TRUE(kb.CreateOffline("bob", got.value->GetPubKey(), "secp256k1").ok());
  auto list = kb.List();
  ASSERT_TRUE(list.ok()) << list.err;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]->GetName(), "alice");
  EXPECT_EQ((*list)[1]->GetName(), "bob");
  auto sig = kb.Sign("alice", "", std::vector<uint8_t>{7});
  EXPECT_FALSE(sig.err) << sig.err;
  ASSERT_FALSE(kb.Delete("alice", "", false));
  ASSERT_FALSE(kb.Delete("bob", "", false));
  EXPECT_EQ(kb.Get("alice").err.Text(), "The specified item could not be found in the keyring");
  EXPECT_TRUE(kb.GetByAddress(addr).err);
  EXPECT_TRUE(errors::Must(kb.List()).empty());
}

class KeyringStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "keyring-stores-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  KeybasePtr Open(std::string_view backend) {
    auto kb = NewKeyring("zyx", backend, root_, reader_);
    EXPECT_TRUE(kb.ok()) << kb.err;
    return kb.value;
  }

  std::string root_;
  std::istringstream input_;
  client::input::Reader reader_{input_};
};

class NeedsPass : public KeyringStoreTest {
 protected:
  static void SetUpTestSuite() {
    store_ = new keyring::testing::ThrowAwayPassStore;
    ready_ = store_->Start();
    if (ready_) setenv("PASSWORD_STORE_DIR", store_->StoreDir().c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("PASSWORD_STORE_DIR");
    delete store_;
    store_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << store_->Why();
    KeyringStoreTest::SetUp();
  }
  static inline keyring::testing::ThrowAwayPassStore* store_ = nullptr;
  static inline bool ready_ = false;
};

TEST_F(NeedsPass, PassBackendRoundTrip) {
  auto kb = Open("pass");
  ASSERT_TRUE(kb);
  RoundTrip(*kb);
  // Entries live under <root>/keyring-zyx inside the store.
  ASSERT_TRUE(kb->CreateAccount("carol", kMnemonic, "", "x", kPath1, "secp256k1").ok());
  EXPECT_TRUE(fs::exists(store_->StoreDir() + "/" + root_ + "/keyring-zyx/carol.info.gpg"));
  // A name with "/" is a sub-entry of the store: listed, found and deleted.
  auto pub = errors::Must(kb->Get("carol"))->GetPubKey();
  ASSERT_TRUE(kb->CreateOffline("team/dave", pub, "secp256k1").ok());
  bool listed = false;
  for (const auto& info : errors::Must(kb->List())) listed |= info->GetName() == "team/dave";
  EXPECT_TRUE(listed);
  EXPECT_TRUE(kb->Get("team/dave").ok());
  EXPECT_FALSE(kb->Delete("team/dave", "", false));
}

// The "os" backend that finds no Secret Service or KWallet but a pass store
// keeps its items under the home's own prefix, as "pass" does: two homes
// never share keys, the user's own entries are neither listed nor quoted.
TEST_F(NeedsPass, OsBackendOverPassKeepsItsPrefix) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved_bus = bus ? bus : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string store = store_->StoreDir();
  // The user's own secrets, one of them named like an entry of ours.
  for (const char* name : {"email", "stray.info"}) {
    auto put = keyring::internal::RunProcess(
        {"pass", "insert", "--multiline", "--force", "--", name}, {"PASSWORD_STORE_DIR=" + store}, "my secret text\n");
    ASSERT_TRUE(put.ok() && put->exit_code == 0) << name;
  }
  const std::string home1 = root_ + "/one", home2 = root_ + "/two";
  auto kb1 = NewKeyring("zyx", "os", home1, reader_);
  ASSERT_TRUE(kb1.ok()) << kb1.err;
  ASSERT_TRUE(kb1.value->CreateAccount("alice", kMnemonic, "", "x", kPath0, "secp256k1").ok());
  EXPECT_TRUE(fs::exists(store + "/" + home1 + "/keyring-zyx/alice.info.gpg"));
  EXPECT_FALSE(fs::exists(store + "/alice.info.gpg"));

  auto listed = kb1.value->List();
  ASSERT_TRUE(listed.ok()) << listed.err;
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]->GetName(), "alice");
  auto kb2 = NewKeyring("zyx", "os", home2, reader_);
  ASSERT_TRUE(kb2.ok()) << kb2.err;
  EXPECT_TRUE(errors::Must(kb2.value->List()).empty());

  // A foreign text inside our prefix is an error that never shows it.
  auto put = keyring::internal::RunProcess(
      {"pass", "insert", "--multiline", "--force", "--", home1 + "/keyring-zyx/zz.info"},
      {"PASSWORD_STORE_DIR=" + store}, "my secret text\n");
  ASSERT_TRUE(put.ok() && put->exit_code == 0);
  auto broken = kb1.value->List();
  ASSERT_TRUE(broken.err);
  EXPECT_EQ(broken.err.Text().find("'m'"), std::string::npos) << broken.err;
  EXPECT_EQ(broken.err.Text().find("secret"), std::string::npos) << broken.err;
  if (!saved_bus.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
}

class NeedsDbus : public KeyringStoreTest {
 protected:
  // One bus for the program: GLib keeps its session bus for the process.
  static void SetUpTestSuite() {
    if (keyring::internal::FindProgram("dbus-daemon").empty()) return;
    std::string tmpl = (fs::temp_directory_path() / "kr-dbus-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    bus_root_ = tmpl;
    bus_ = new keyring::testing::PrivateBus;
    if (!bus_->Start(bus_root_ + "/bus")) {
      delete bus_;
      bus_ = nullptr;
      return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->Address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    delete bus_;
    bus_ = nullptr;
    if (!bus_root_.empty()) fs::remove_all(bus_root_);
  }
  void SetUp() override {
    if (!bus_) GTEST_SKIP() << "no private D-Bus session bus (dbus-daemon missing?)";
    KeyringStoreTest::SetUp();
  }

  static inline std::string bus_root_;
  static inline keyring::testing::PrivateBus* bus_ = nullptr;
};

TEST_F(NeedsDbus, SecretServiceThroughTheOsBackend) {
  if (keyring::internal::FindProgram("gnome-keyring-daemon").empty()) GTEST_SKIP() << "no gnome-keyring-daemon";
  fs::create_directories(root_ + "/run");
  fs::permissions(root_ + "/run", fs::perms::owner_all);
  keyring::testing::Daemon daemon;
  ASSERT_TRUE(daemon.Start({"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"},
                           {"HOME=" + root_, "XDG_DATA_HOME=" + root_ + "/data", "XDG_RUNTIME_DIR=" + root_ + "/run"},
                           "test login password", nullptr));
  ASSERT_TRUE(keyring::testing::WaitForName(bus_->Address(), "org.freedesktop.secrets"));
  auto kb = Open("os");
  ASSERT_TRUE(kb);
  RoundTrip(*kb);
  EXPECT_FALSE(fs::exists(root_ + "/alice.info"));  // not in the files
}

TEST_F(NeedsDbus, KWalletBackend) {
  keyring::testing::FakeKWallet wallet(bus_->Address());
  auto kb = Open("kwallet");
  ASSERT_TRUE(kb);
  EXPECT_EQ(wallet.Opened(), std::vector<std::string>{"kdewallet"});
  EXPECT_EQ(wallet.Apps(), std::vector<std::string>{"zyx"});
  RoundTrip(*kb);
}

TEST_F(NeedsDbus, OsFallsBackToFilesInTheRoot) {
  // No store on the bus, no pass store: files in the root itself, behind
  // the passphrase prompt with its key-hash file there.
  setenv("PASSWORD_STORE_DIR", (root_ + "/no-pass").c_str(), 1);
  std::istringstream typed("password1\npassword1\n");
  client::input::Reader in(typed);
  auto kb = NewKeyring("zyx", "os", root_, in);
  ASSERT_TRUE(kb.ok()) << kb.err;
  ASSERT_TRUE(kb.value->CreateAccount("alice", kMnemonic, "", "x", kPath0, "secp256k1").ok());
  EXPECT_TRUE(fs::exists(root_ + "/alice.info"));
  EXPECT_TRUE(fs::exists(root_ + "/keyhash"));
  EXPECT_EQ(errors::Must(kb.value->List()).size(), 1u);  // "keyhash" is not an entry
  EXPECT_EQ(kb.value->CreateOffline("a/b", errors::Must(kb.value->Get("alice"))->GetPubKey(), "secp256k1").err.Text(),
            "invalid key name \"a/b\": names may not contain \"/\" or NUL");
  unsetenv("PASSWORD_STORE_DIR");
}

}  // namespace
}  // namespace zyx::sdk::crypto::keys
