// Secret Service (gnome-keyring-daemon) and KWallet (a test service of our
// own) on a private session bus, and the order in which Open picks a store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "libs/keyring/testutil/dbus_session.h"
#include "libs/keyring/item_test.h"
#include "libs/keyring/keyring.h"
#include "libs/keyring/process.h"

namespace zyx::keyring {
namespace {

namespace fs = std::filesystem;

using testing_support::MakeItem;

void RoundTrip(Keyring& kr) {
  auto empty = kr.Keys();
  ASSERT_TRUE(empty.ok()) << empty.err;
  EXPECT_TRUE(empty->empty());
  // The length is given because the literal starts with a NUL: built from the pointer alone the
  // string would be empty. The 8 counts NUL, 0xff and the six characters of " bytes".
  Item a = MakeItem("a.info", std::string("\x00\xff bytes", 8));
  a.Description = "desc";
  ASSERT_FALSE(kr.Set(a));
  ASSERT_FALSE(kr.Set(MakeItem("addr.address", "a.info")));
  auto got = kr.Get("a.info");
  ASSERT_TRUE(got.ok()) << got.err;
  EXPECT_EQ(*got, a);
  a.Data = {1};
  ASSERT_FALSE(kr.Set(a));  // replaces
  EXPECT_EQ(kr.Get("a.info")->Data, std::vector<uint8_t>{1});
  auto keys = kr.Keys();
  ASSERT_TRUE(keys.ok()) << keys.err;
  // Sorted first, so the test does not depend on the order in which a store lists its keys.
  std::sort(keys->begin(), keys->end());
  EXPECT_EQ(*keys, (std::vector<std::string>{"a.info", "addr.address"}));
  EXPECT_TRUE(kr.Get("missing").err.Is(ErrKeyNotFound()));
  ASSERT_FALSE(kr.Remove("a.info"));
  EXPECT_TRUE(kr.Get("a.info").err.Is(ErrKeyNotFound()));
  EXPECT_TRUE(kr.Remove("a.info").Is(ErrKeyNotFound()));
  ASSERT_FALSE(kr.Remove("addr.address"));
}

// Runs each test against a private session bus. The bus and its directory belong to the suite.
// Each test gets a directory of its own below that, named after the test, and has
// DBUS_SESSION_BUS_ADDRESS pointed at the private bus while it runs.
class NeedsDbus : public ::testing::Test {
 protected:
  // One bus for the whole program: GLib keeps its session bus connection
  // for the life of the process.
  static void SetUpTestSuite() {
    // Leaves both pointers null. SetUp looks for the same program before it looks at bus_, so a
    // missing dbus-daemon skips the tests, while one that is installed but does not start fails
    // them.
    if (internal::FindProgram("dbus-daemon").empty()) return;
    bus_root_ = new fs::path(fs::temp_directory_path() / ("kr-dbus-" + std::to_string(getpid())));
    fs::remove_all(*bus_root_);
    bus_ = new testing::PrivateBus;
    if (!bus_->Start(*bus_root_ / "bus")) {
      // Back to null, which is how SetUp learns that the start failed.
      delete bus_;
      bus_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    // The bus goes before the directory it was started in. Deleting null does nothing, so this
    // also holds when no bus came up.
    delete bus_;
    bus_ = nullptr;
    if (bus_root_) fs::remove_all(*bus_root_);
    delete bus_root_;
    bus_root_ = nullptr;
  }
  void SetUp() override {
    if (internal::FindProgram("dbus-daemon").empty()) GTEST_SKIP() << "dbus-daemon not installed";
    ASSERT_TRUE(bus_) << "dbus-daemon did not start";
    root_ = *bus_root_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied before setenv, which may invalidate the pointer from getenv. An unset variable is
    // kept as an empty string, and TearDown turns that back into unset.
    old_bus_ = old ? old : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->Address().c_str(), 1);
  }
  void TearDown() override {
    // Called for tests that started no daemon too, and a second time after a test that stopped it
    // itself.
    keyring_.Stop();
    if (old_bus_.empty()) unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else setenv("DBUS_SESSION_BUS_ADDRESS", old_bus_.c_str(), 1);
  }

  // gnome-keyring-daemon with a fresh login keyring, unlocked.
  bool StartGnomeKeyring() {
    if (internal::FindProgram("gnome-keyring-daemon").empty()) return false;
    fs::create_directories(root_ / "data");
    // With --unlock the daemon reads the login password from its standard input. HOME and the XDG
    // directories point below root_, so the login keyring is created there and not among the
    // user's own.
    if (!keyring_.Start({"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"},
                        {"HOME=" + root_.string(), "XDG_DATA_HOME=" + (root_ / "data").string(),
                         "XDG_RUNTIME_DIR=" + (root_ / "run").string(), "DBUS_SESSION_BUS_ADDRESS=" + bus_->Address()},
                        "test login password", nullptr)) {
      return false;
    }
    // A started process does not own its name at once. An Open made too early could find the
    // service missing and pass over it.
    return testing::WaitForName(bus_->Address(), "org.freedesktop.secrets");
  }

  // An empty list lets Open go through the stores in its own order; a list with one name leaves
  // nothing to fall back on. PassDir names a directory that is never created, so a test that wants
  // the pass store has to set another.
  Config Cfg(std::vector<BackendType> allowed) {
    Config cfg;
    cfg.AllowedBackends = std::move(allowed);
    cfg.ServiceName = "zyx";
    cfg.FileDir = (root_ / "files").string();
    cfg.FilePasswordFunc = [](std::string_view) -> errors::Result<std::string> { return std::string("pw"); };
    cfg.PassDir = (root_ / "no-pass-store").string();
    cfg.KWalletAppID = "zyx";
    return cfg;
  }

  static inline fs::path* bus_root_ = nullptr;
  static inline testing::PrivateBus* bus_ = nullptr;
  fs::path root_;
  testing::Daemon keyring_;
  std::string old_bus_;
};

TEST_F(NeedsDbus, SecretServiceRoundTrip) {
  if (!StartGnomeKeyring()) GTEST_SKIP() << "gnome-keyring-daemon not available";
  // Only this store is allowed, so a failure shows here and is not hidden by the next store
  // opening instead.
  auto kr = Open(Cfg({"secret-service"}));
  ASSERT_TRUE(kr.ok()) << kr.err;
  EXPECT_EQ(kr.value->Backend(), "secret-service");
  RoundTrip(*kr.value);
  // Items of another service name stay apart.
  auto other_cfg = Cfg({"secret-service"});
  // Same bus and same daemon: the service name is the one thing that separates the two stores.
  other_cfg.ServiceName = "other";
  auto other = Open(other_cfg);
  ASSERT_TRUE(other.ok()) << other.err;
  ASSERT_FALSE(kr.value->Set(MakeItem("mine.info", "x")));
  EXPECT_TRUE(other.value->Keys()->empty());
  EXPECT_TRUE(other.value->Get("mine.info").err.Is(ErrKeyNotFound()));
}

TEST_F(NeedsDbus, KWalletRoundTrip) {
  testing::FakeKWallet wallet(bus_->Address());
  auto cfg = Cfg({"kwallet"});
  // The service name is what arrives as the name of the opened wallet, and KWalletAppID as the
  // application, as the two checks on the fake show.
  cfg.ServiceName = "kdewallet";
  auto kr = Open(cfg);
  ASSERT_TRUE(kr.ok()) << kr.err;
  EXPECT_EQ(kr.value->Backend(), "kwallet");
  EXPECT_EQ(wallet.Opened(), std::vector<std::string>{"kdewallet"});
  EXPECT_EQ(wallet.Apps(), std::vector<std::string>{"zyx"});
  ASSERT_FALSE(kr.value->Set(MakeItem("kept.info", "v")));
  auto stored = wallet.Folder("");
  // Must hold before the lookups below, since operator[] would insert an empty entry for a missing
  // key.
  ASSERT_EQ(stored.count("kept.info"), 1u);
  auto item = UnmarshalItem(std::string(stored["kept.info"].begin(), stored["kept.info"].end()));
  EXPECT_EQ(item->Data, std::vector<uint8_t>{'v'});
  // RoundTrip begins by expecting no keys, so the store has to be emptied first.
  ASSERT_FALSE(kr.value->Remove("kept.info"));
  RoundTrip(*kr.value);
}

// The wallet service leaving the bus is an error of each next call, named
// after the call, and never ends the process.
TEST_F(NeedsDbus, KWalletGoneIsAnErrorOfTheNextCall) {
  // Held by pointer so that the service can be destroyed halfway through while kr stays open.
  auto wallet = std::make_unique<testing::FakeKWallet>(bus_->Address());
  auto cfg = Cfg({"kwallet"});
  auto kr = Open(cfg);
  ASSERT_TRUE(kr.ok()) << kr.err;
  ASSERT_FALSE(kr.value->Set(MakeItem("kept.info", "v")));
  wallet.reset();
  // The four calls run here, in this order, on the store opened before the service went away.
  const std::pair<std::string, std::string> cases[] = {
      {"keyring: kwallet readEntry: ", kr.value->Get("kept.info").err.Text()},
      {"keyring: kwallet writeEntry: ", kr.value->Set(MakeItem("new.info", "w")).Text()},
      {"keyring: kwallet removeEntry: ", kr.value->Remove("kept.info").Text()},
      {"keyring: kwallet entryList: ", kr.value->Keys().err.Text()},
  };
  for (const auto& [prefix, got] : cases) {
    // Searching backwards from position 0 can match only at position 0, so this asks whether the
    // text starts with the prefix.
    EXPECT_EQ(got.rfind(prefix, 0), 0u) << got;
    EXPECT_GT(got.size(), prefix.size()) << got;  // the bus's own reason follows
  }
  // Gone for a new store too: none of the allowed ones opens.
  EXPECT_TRUE(Open(cfg).err.Is(ErrNoAvailImpl()));
}

TEST_F(NeedsDbus, OsOrderSecretServiceKWalletPassFiles) {
  // Without the daemon only the first step is left out; the rest of the order is still checked.
  const bool have_gk = StartGnomeKeyring();
  {
    // The wallet lives to the end of this block, so the steps after it find no KWallet service.
    testing::FakeKWallet wallet(bus_->Address());
    if (have_gk) {
      auto kr = Open(Cfg({}));
      ASSERT_TRUE(kr.ok()) << kr.err;
      EXPECT_EQ(kr.value->Backend(), "secret-service");
      // Takes the Secret Service off the bus, which leaves the wallet as the next choice.
      keyring_.Stop();
    }
    auto kr = Open(Cfg({}));
    ASSERT_TRUE(kr.ok()) << kr.err;
    EXPECT_EQ(kr.value->Backend(), "kwallet");
  }
  // No wallet service: a pass store that is initialised comes next...
  fs::create_directories(root_ / "pass-store");
  std::ofstream(root_ / "pass-store" / ".gpg-id") << "someone@example.invalid\n";
  auto cfg = Cfg({});
  cfg.PassDir = (root_ / "pass-store").string();
  if (!internal::FindProgram("pass").empty()) {
    auto kr = Open(cfg);
    ASSERT_TRUE(kr.ok()) << kr.err;
    EXPECT_EQ(kr.value->Backend(), "pass");
  }
  // ...then the files.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus").string()).c_str(), 1);
  // An address is set but no socket is there, so connecting fails. Cfg also names a pass directory
  // that does not exist, which leaves the files.
  auto kr = Open(Cfg({}));
  ASSERT_TRUE(kr.ok()) << kr.err;
  EXPECT_EQ(kr.value->Backend(), "file");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("XDG_RUNTIME_DIR");
  // Now there is no address to try at all, the other way of having no bus.
  kr = Open(Cfg({}));
  ASSERT_TRUE(kr.ok()) << kr.err;
  EXPECT_EQ(kr.value->Backend(), "file");
}

}  // namespace
}  // namespace zyx::keyring
