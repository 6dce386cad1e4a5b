/*
 * Checks the lazy keybase against a real LevelDB directory under a temporary root. The main
 * question is when the database is open, and the fixture answers it by trying to open the database
 * itself after successes, failures and exceptions. Other tests compare results with a direct
 * database keybase, hold the lock to force open errors, and block the directory with a file.
 */
#include "framework/chain-app/crypto/keys/lazy_keybase.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "framework/chain-app/types/leveldb.h"
#include <fstream>

#include "framework/chain-app/crypto/keys/keys_test_support.h"
#include "libs/crypto/secp256k1/secp256k1.h"

namespace zyx::sdk::crypto::keys {
namespace {

using namespace keys::keystest;  // NOLINT
namespace cv_db = ::zyx::state_db::cv_db;
namespace fs = std::filesystem;

class LazyKeybaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "lazy-keybase-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why it gets the string's own writable buffer
    // and `root` is assigned afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    // Neither `home` nor `keys` exists yet, so New has to create the parent as well.
    dir = root + "/home/keys";
  }
  void TearDown() override { fs::remove_all(root); }

  // The database is closed exactly when it can be opened again: LevelDB
  // holds a lock on it while it is open, in this process too.
  bool Closed() {
    // A successful probe closes its own handle again; otherwise the next operation of the keybase
    // under test would fail on the lock.
    auto db = ::zyx::sdk::types::NewLevelDB("keys", dir);
    if (db.err) return false;
    (void)db.value->Close();
    return true;
  }

  FastBcrypt fast;
  std::string root;
  std::string dir;
};

TEST_F(LazyKeybaseTest, NewMakesTheDirectoryAndOpensNothing) {
  KeybasePtr kb = New("keys", dir);
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask strips the file-type bits, leaving the permissions to compare: owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(dir)) << "no database until the first operation";

  kb->CloseDB();
  kb->CloseDB();
  EXPECT_TRUE(fs::is_empty(dir));

  ASSERT_FALSE(kb->List().err);
  EXPECT_TRUE(fs::is_directory(dir + "/keys.db"));
}

TEST_F(LazyKeybaseTest, SameResultsAsTheDatabaseKeybaseAndClosedAfterEachCall) {
  KeybasePtr kb = New("keys", dir);
  auto made = kb->CreateAccount("alice", kMnemonic, "", "passphrase1", kPath0, "secp256k1");
  ASSERT_FALSE(made.err) << made.err;
  EXPECT_TRUE(Closed()) << "after a success";

  auto lazy = kb->Get("alice");
  ASSERT_FALSE(lazy.err);
  EXPECT_TRUE(Closed());
  auto again = kb->Get("alice");
  ASSERT_FALSE(again.err) << "a second call opens it again";

  {
    // The direct handle is closed at the end of this block, before the lazy keybase is used again,
    // since both need the same lock.
    auto db = errors::Must(::zyx::sdk::types::NewLevelDB("keys", dir));
    auto direct = newDBKeybase(db)->Get("alice");
    ASSERT_FALSE(direct.err);
    // Compares the serialised entries, because the two pointers refer to separately loaded
    // objects.
    EXPECT_EQ(marshalInfo(direct.value), marshalInfo(lazy.value));
    (void)db->Close();
  }

  EXPECT_EQ(kb->Get("bob").err.Text(), "Key bob not found");
  EXPECT_TRUE(Closed()) << "after a failure";

  // A single secp256k1 key is not a multisig key, so this throws through Run. The check below
  // shows that stack unwinding closed the database too.
  EXPECT_THROW((void)kb->CreateMulti("m", FixedKey(1)->PubKey()), errors::Panic);
  EXPECT_TRUE(Closed()) << "after a fatal error";

  auto sig = kb->Sign("alice", "passphrase1", std::vector<uint8_t>{1, 2, 3});
  ASSERT_FALSE(sig.err) << sig.err;
  EXPECT_TRUE(Closed());
  EXPECT_EQ(kb->GetByAddress(made.value->GetAddress()).value->GetName(), "alice");
  ASSERT_FALSE(kb->Delete("alice", "passphrase1", false));
  EXPECT_TRUE(kb->List().value.empty());
  EXPECT_TRUE(Closed());
}

TEST_F(LazyKeybaseTest, OptionsApplyToEveryOperation) {
  // Made-up algorithm names can only come from the options, so seeing them again proves that the
  // options were passed on. They also make the real "secp256k1" unsupported below.
  KeybasePtr kb = New("keys", dir, {WithSupportedAlgos({"x"}), WithSupportedAlgosLedger({"y"})});
  EXPECT_EQ(kb->SupportedAlgos(), std::vector<SigningAlgo>{"x"});
  EXPECT_EQ(kb->SupportedAlgosLedger(), std::vector<SigningAlgo>{"y"});
  EXPECT_EQ(kb->CreateMnemonic("k", Language::English, "p", "secp256k1").err.Text(), "unsupported signing algo");
  EXPECT_TRUE(Closed());
}

TEST_F(LazyKeybaseTest, DatabaseHeldElsewhere) {
  KeybasePtr kb = New("keys", dir);
  auto held = errors::Must(::zyx::sdk::types::NewLevelDB("keys", dir));

  auto got = kb->Get("alice");
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // system-dependent rest of the message open.
  EXPECT_EQ(got.err.Text().rfind("couldn't create db: ", 0), 0u) << got.err;
  EXPECT_EQ(got.value, nullptr);
  EXPECT_EQ(kb->Delete("alice", "", true).Text().rfind("couldn't create db: ", 0), 0u);
  EXPECT_EQ(kb->Sign("alice", "", std::vector<uint8_t>{1}).err.Text().rfind("couldn't create db: ", 0), 0u);
  EXPECT_EQ(kb->SupportedAlgos(), std::vector<SigningAlgo>{"secp256k1"}) << "needs no database";

  // Written through the handle that holds the lock. Once that is closed, the same lazy keybase
  // that just failed finds the entry, so a failed open leaves no lasting state.
  ASSERT_FALSE(newDBKeybase(held)->CreateOffline("alice", FixedKey(1)->PubKey(), "secp256k1").err);
  (void)held->Close();
  EXPECT_EQ(kb->Get("alice").value->GetName(), "alice");
}

TEST_F(LazyKeybaseTest, DirectoryThatCannotBeMade) {
  fs::create_directories(root);
  // A regular file already occupies the path, so no directory can be made there.
  std::ofstream(root + "/file") << "x";
  try {
    (void)New("keys", root + "/file");
    FAIL() << "expected a fatal error";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(std::string(p.what()).rfind(
                  "failed to create Keybase directory: could not create directory " + root + "/file. ", 0),
              0u)
        << p.what();
  }
}

}  // namespace
}  // namespace zyx::sdk::crypto::keys
