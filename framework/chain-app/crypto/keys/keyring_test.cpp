/*
 * Drives the keyring keybase over its file stores in a throw-away directory and pins down file
 * names, modes, item format, error texts and prompt output. A test opens a keybase through the
 * fixture with its passphrase lines typed in advance, and may open the same directory again to see
 * what was kept. Some checks go behind the keybase: files are decrypted separately, and hand-made
 * items are set in the store directly. All of these share one directory, so the order of calls
 * matters, above all which entry wrote an address item last.
 */
#include "framework/chain-app/crypto/keys/keyring.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/chain-app/crypto/keys/db_keybase.h"
#include "framework/chain-app/crypto/keys/keys_test_support.h"
#include "framework/chain-app/crypto/keys/mintkey/mintkey.h"
#include "libs/encoding/base64.h"
#include "libs/keyring/joseoracle/joseoracle.h"

namespace zyx::sdk::crypto::keys {
namespace {

using namespace keys::keystest;  // NOLINT
namespace fs = std::filesystem;

// The facility's own text, passed on unchanged when the item is absent. An item that exists but
// has no data gets other texts, so the two cases stay distinguishable.
constexpr const char* kNotFound = "The specified item could not be found in the keyring";

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray one fails
// the comparison. After a failed stat the zeroed struct gives mode 0.
mode_t Mode(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Keeps the order of List, so comparing the result also checks the sorting.
std::vector<std::string> Names(const std::vector<InfoPtr>& infos) {
  std::vector<std::string> out;
  for (const auto& i : infos) out.push_back(i->GetName());
  return out;
}

types::AccAddress Addr(const char* bech) { return errors::Must(types::AccAddressFromBech32(bech)); }

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer. root_ is set only
    // once the directory exists; after a failed SetUp it is empty and TearDown has nothing to
    // remove.
    std::string tmpl = (fs::temp_directory_path() / "keyring-kb-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  // A keyring reading its passphrase entries from `typed`.
  KeybasePtr Open(std::string_view backend, std::string typed = "") {
    // The fixture owns the streams and readers because the keybase reads them later, when a
    // passphrase is first needed. Holding them by pointer keeps their addresses fixed while the
    // vectors grow, so one test can open several keybases.
    inputs_.push_back(std::make_unique<std::istringstream>(std::move(typed)));
    readers_.push_back(std::make_unique<client::input::Reader>(*inputs_.back()));
    auto kb = NewKeyring("zyx", backend, root_, *readers_.back());
    // EXPECT, since the ASSERT macros cannot return from a function that yields a value.
    EXPECT_TRUE(kb.ok()) << kb.err;
    return kb.value;
  }
  std::string TestDir() const { return root_ + "/keyring-test-zyx"; }
  std::string FileDir() const { return root_ + "/keyring-zyx"; }

  std::string root_;
  std::vector<std::unique_ptr<std::istringstream>> inputs_;
  std::vector<std::unique_ptr<client::input::Reader>> readers_;
};

TEST_F(KeyringTest, UnknownBackendNames) {
  std::istringstream none;
  client::input::Reader in(none);
  // "OS" and "File" differ from real backend names in case alone.
  for (const char* name : {"memory", "OS", "File", ""}) {
    auto kb = NewKeyring("zyx", name, root_, in);
    EXPECT_EQ(kb.err.Text(), format::Sprintf("unknown keyring backend %v", name));
  }
}

TEST_F(KeyringTest, TestBackendLayoutModesAndFormat) {
  auto kb = Open("test");
  auto info = kb->CreateAccount("alice", kMnemonic, "", "any", kPath0, "secp256k1");
  ASSERT_TRUE(info.ok()) << info.err;
  EXPECT_EQ(info.value->GetType(), TypeLocal);
  EXPECT_EQ(info.value->GetAddress().String(), kBech0);

  EXPECT_EQ(Mode(TestDir()), 0700u);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(TestDir())) files.push_back(e.path().filename().string());
  // A directory iterator promises no order, so the names are sorted before the exact comparison.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"alice.info", std::string(kBech0) + ".address"}));
  EXPECT_EQ(Mode(TestDir() + "/alice.info"), 0600u);
  EXPECT_FALSE(fs::exists(TestDir() + "/keyhash"));

  // The entry holds the plain key bytes; the file is a JWE under "wisp".
  auto local = std::dynamic_pointer_cast<const localInfo>(info.value);
  ASSERT_TRUE(local);
  auto priv = errors::Must(kb->ExportPrivateKeyObject("alice", ""));
  auto bz = priv->Bytes();
  EXPECT_EQ(local->PrivKeyArmor, std::string(bz.begin(), bz.end()));
  // Decrypting the file without the keybase checks the format on disk, which a mere write and read
  // through the same code would not.
  auto dec = keyring::testing::OracleDecrypt(ReadFile(TestDir() + "/alice.info"), "wisp");
  ASSERT_TRUE(dec.has_value());
  EXPECT_TRUE(dec->header.contains("created"));
  auto item = testsupport::Json::parse(dec->plaintext);
  EXPECT_EQ(item["Key"], "alice.info");
  EXPECT_EQ(item["Data"], encoding::Base64::Std().Encode(marshalInfo(info.value)));
  auto addr = keyring::testing::OracleDecrypt(ReadFile(TestDir() + "/" + kBech0 + ".address"), "wisp");
  ASSERT_TRUE(addr.has_value());
  // The ten bytes "alice.info" become "YWxpY2UuaW5mbw==" in the JSON text: the address item holds
  // the key of the entry item, not the entry.
  EXPECT_EQ(testsupport::Json::parse(addr->plaintext)["Data"],
            encoding::Base64::Std().Encode(std::vector<uint8_t>{'a', 'l', 'i', 'c', 'e', '.', 'i', 'n', 'f', 'o'}));

  // Another test passphrase does not open what "wisp" wrote.
  SetTestKeyringPassphrase("another");
  EXPECT_TRUE(Open("test")->Get("alice").err);
  // The setting belongs to the process, not to the fixture, so it must be put back for the tests
  // that follow. The check above is an EXPECT, which lets this line run even when it fails.
  SetTestKeyringPassphrase("wisp");
  EXPECT_TRUE(Open("test")->Get("alice").ok());
}

TEST_F(KeyringTest, FilePromptFirstUseThenCheckedAgainstKeyhash) {
  ::testing::internal::CaptureStderr();
  // Attempt 1: too short, refused with the reason. Attempt 2: the entries
  // differ. Attempt 3: accepted, and asked once for both writes.
  auto kb = Open("file", "shortpw\npassword1\npassword2\npassword1\npassword1\n");
  // The five lines are used up as 1 + 2 + 2: "shortpw" has 7 characters and is refused before a
  // repetition is read, then come two pairs. Nothing is left for a further prompt, so asking again
  // for the address item would fail the creation.
  auto made = kb->CreateAccount("alice", kMnemonic, "", "x", kPath0, "secp256k1");
  std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(made.ok()) << made.err;
  EXPECT_EQ(printed, "password must be at least 8 characters\npassphrase do not match\n");
  const std::string keyhash = FileDir() + "/keyhash";
  EXPECT_EQ(Mode(FileDir()), 0700u);
  EXPECT_EQ(Mode(keyhash), 0400u);
  std::string hash = ReadFile(keyhash);
  // A bcrypt string is 7 characters of version and cost, 22 of salt and 31 of hash, so 60 also
  // rules out a trailing newline.
  EXPECT_EQ(hash.size(), 60u);
  EXPECT_EQ(hash.substr(0, 7), "$2a$10$");  // requested cost 2 becomes 10
  // The items are encrypted under the passphrase itself.
  EXPECT_TRUE(keyring::testing::OracleDecrypt(ReadFile(FileDir() + "/alice.info"), "password1").has_value());

  // Later openings ask once and compare with the file.
  ::testing::internal::CaptureStderr();
  // With a key-hash file each attempt takes one line and no repetition, so three lines use up
  // maxPassphraseEntryAttempts. Opening asks nothing; the prompt runs inside Get and its error
  // becomes the result of Get.
  auto wrong = Open("file", "password2\npassword3\npassword4\n")->Get("alice");
  printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(wrong.err.Text(), "too many failed passphrase attempts");
  EXPECT_EQ(printed, "incorrect passphrase\nincorrect passphrase\nincorrect passphrase\n");

  ::testing::internal::CaptureStderr();
  auto again = Open("file", "password9\npassword1\n");
  EXPECT_TRUE(again->Get("alice").ok());
  // Both typed lines are gone by now, so this works only because the open keybase keeps the
  // accepted passphrase.
  EXPECT_TRUE(again->GetByAddress(Addr(kBech0)).ok());
  printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "incorrect passphrase\n");
  EXPECT_EQ(hash, ReadFile(keyhash));  // never rewritten

  // Input that ends uses up the attempts at once, and says so.
  const std::string ended =
      "no keyring passphrase could be read: the input ended before one was given (no terminal?); type it on a "
      "terminal, give it on standard input, or choose another --keyring-backend\n";
  for (const std::string& in : {std::string(), std::string("password2\n")}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Open("file", in)->Get("alice").err.Text(), "too many failed passphrase attempts");
    printed = ::testing::internal::GetCapturedStderr();
    // The notice appears once, not once for each attempt left: empty input prints it alone,
    // "password2" gives one refusal and then the notice.
    EXPECT_EQ(printed, (in.empty() ? "" : "incorrect passphrase\n") + ended) << in;
  }
}

TEST_F(KeyringTest, ListRulesAndNotFoundTexts) {
  // A fresh store lists nothing and asks nothing (no input is given).
  auto fresh = Open("file");
  auto empty = fresh->List();
  ASSERT_TRUE(empty.ok()) << empty.err;
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(fs::exists(FileDir() + "/keyhash"));

  auto kb = Open("test");
  // CreateOffline needs a public key, so "tmp" is made to supply one and is deleted before the
  // listing.
  auto pub = errors::Must(kb->CreateAccount("tmp", kMnemonic, "", "", kPath1, "secp256k1"))->GetPubKey();
  ASSERT_FALSE(kb->CreateOffline("b", pub, "secp256k1").err);
  ASSERT_FALSE(kb->CreateOffline("a", pub, "secp256k1").err);
  ASSERT_FALSE(kb->Delete("tmp", "", false));
  auto list = kb->List();
  ASSERT_TRUE(list.ok()) << list.err;
  // "b" was stored first, so this order comes from sorting and not from creation.
  EXPECT_EQ(Names(*list), (std::vector<std::string>{"a", "b"}));

  EXPECT_EQ(kb->Get("nobody").err.Text(), kNotFound);
  EXPECT_EQ(kb->Export("nobody").err.Text(), kNotFound);
  EXPECT_EQ(kb->GetByAddress(Addr(kBech0)).err.Text(), kNotFound);

  // Items without data: "Key %s not found", in List with the item key.
  keyring::Config cfg = lkbToKeyringConfig("zyx", root_, nullptr, true);
  auto raw = errors::Must(keyring::Open(cfg));
  keyring::Item empty_item;
  empty_item.Key = "c.info";
  ASSERT_FALSE(raw->Set(empty_item));
  EXPECT_EQ(kb->Get("c").err.Text(), "Key c not found");
  EXPECT_EQ(kb->Export("c").err.Text(), "no key to export with name: c");
  // One empty item fails the whole listing, although "a" and "b" are still stored.
  EXPECT_EQ(kb->List().err.Text(), "Key c.info not found");
  empty_item.Key = std::string(kBech0) + ".address";
  ASSERT_FALSE(raw->Set(empty_item));
  EXPECT_EQ(kb->GetByAddress(Addr(kBech0)).err.Text(), std::string("key with address ") + kBech0 + " not found");
}

TEST_F(KeyringTest, PassphrasesAreIgnoredAndKeysMove) {
  auto kb = Open("test");
  auto alice = errors::Must(kb->CreateAccount("alice", kMnemonic, "", "secret", kPath0, "secp256k1"));
  std::vector<uint8_t> msg = {'h', 'i'};
  for (const char* pass : {"", "secret", "wrong"}) {
    auto sig = kb->Sign("alice", pass, msg);
    ASSERT_FALSE(sig.err) << sig.err;
    // Verifying the signature shows that the real key signed, which the absence of an error alone
    // would not.
    EXPECT_TRUE(sig.pub->VerifyBytes(msg, sig.sig));
    EXPECT_TRUE(kb->ExportPrivateKeyObject("alice", pass).ok());
  }
  auto armor = errors::Must(kb->ExportPrivKey("alice", "ignored", "transit pass"));
  EXPECT_TRUE(kb->ImportPrivKey("carol", armor, "bad pass")
                  .Text()
                  .starts_with("failed to decrypt private key: invalid account password"));
  // The failed import above left nothing behind, otherwise "carol" would count as taken here.
  ASSERT_FALSE(kb->ImportPrivKey("carol", armor, "transit pass"));
  auto carol = errors::Must(kb->Get("carol"));
  EXPECT_EQ(carol->GetType(), TypeLocal);
  EXPECT_EQ(carol->GetAddress(), alice->GetAddress());
  // The text is not an armor, yet the error is about the name: a taken name is refused before the
  // armor is decoded.
  EXPECT_EQ(kb->ImportPrivKey("carol", "not an armor", "x").Text(), "cannot overwrite key: carol");

  ASSERT_FALSE(kb->Delete("alice", "wrong", false));
  EXPECT_EQ(kb->Get("alice").err.Text(), kNotFound);
  auto* keyringKb = dynamic_cast<keyringKeybase*>(kb.get());
  ASSERT_NE(keyringKb, nullptr);
  EXPECT_TRUE(keyringKb->HasKey("carol"));
  EXPECT_FALSE(keyringKb->HasKey("alice"));
}

TEST_F(KeyringTest, ExportImportAndUpdate) {
  FastBcrypt fast;
  auto kb = Open("test");
  auto alice = errors::Must(kb->CreateAccount("alice", kMnemonic, "", "secret", kPath0, "secp256k1"));
  auto exported = errors::Must(kb->Export("alice"));
  EXPECT_EQ(kb->Import("alice", exported).Text(), "cannot overwrite data for name: alice");
  ASSERT_FALSE(kb->Import("copy", exported));
  auto copy = errors::Must(kb->Get("copy"));
  EXPECT_EQ(copy->GetName(), "alice");  // the name recorded inside stays
  // Both entries record the name "alice", so this holds whichever of the two the address item
  // leads to.
  EXPECT_EQ(errors::Must(kb->GetByAddress(alice->GetAddress()))->GetName(), "alice");

  auto pubArmor = errors::Must(kb->ExportPubKey("alice"));
  EXPECT_EQ(kb->ImportPubKey("copy", pubArmor).Text(), "cannot overwrite data for name: copy");
  ASSERT_FALSE(kb->ImportPubKey("pubonly", pubArmor));
  EXPECT_EQ(errors::Must(kb->Get("pubonly"))->GetType(), TypeOffline);
  EXPECT_EQ(kb->Update("pubonly", "", [] { return errors::Result<std::string>(std::string("n")); }).Text(),
            "locally stored key required; received: keys.offlineInfo");
  EXPECT_EQ(kb->ExportPrivateKeyObject("pubonly", "").err.Text(), "only works on local private keys");
  EXPECT_EQ(kb->ExportPrivKey("pubonly", "", "x").err.Text(), "only works on local private keys");

  // A local entry made here holds no armor: Update fails and changes nothing.
  auto before = errors::Must(kb->Export("alice"));
  bool asked = false;
  // The callback notes whether a new passphrase is asked for. The stored armor has to open first,
  // and here that fails, so it is not called.
  auto err = kb->Update("alice", "secret", [&] {
    asked = true;
    return errors::Result<std::string>(std::string("new"));
  });
  EXPECT_TRUE(err);
  EXPECT_FALSE(asked);
  EXPECT_EQ(errors::Must(kb->Export("alice")), before);

  // An entry from the database keybase carries an armor: Update rewrites it
  // in the keyring's plain form.
  auto legacy = NewInMemory();
  ASSERT_TRUE(legacy->CreateAccount("old", kMnemonic, "", "oldpass", kPath1, "secp256k1").ok());
  ASSERT_FALSE(kb->Import("old", errors::Must(legacy->Export("old"))));
  EXPECT_TRUE(kb->Sign("old", "", {}).err);  // an armor is not a key
  // "oldpass" opens the armor, but "new" protects nothing afterwards: the next Sign succeeds with
  // an empty passphrase.
  ASSERT_FALSE(kb->Update("old", "oldpass", [] { return errors::Result<std::string>(std::string("new")); }));
  auto sig = kb->Sign("old", "", std::vector<uint8_t>{1});
  EXPECT_FALSE(sig.err) << sig.err;
  EXPECT_EQ(errors::Must(kb->Get("old"))->GetAddress().String(), kBech1);
}

TEST_F(KeyringTest, OverwriteWithAnotherKeyDropsTheOldAddressItem) {
  auto kb = Open("test");
  ASSERT_TRUE(kb->CreateAccount("alice", kMnemonic, "", "x", kPath0, "secp256k1").ok());
  // Creating an account under a taken name replaces the entry, unlike the imports, which refuse.
  // The old address item would now lead to an entry with a different key, so it has to go.
  ASSERT_TRUE(kb->CreateAccount("alice", kMnemonic, "", "x", kPath1, "secp256k1").ok());
  EXPECT_FALSE(fs::exists(TestDir() + "/" + kBech0 + ".address"));
  EXPECT_TRUE(kb->GetByAddress(Addr(kBech0)).err);
  EXPECT_EQ(errors::Must(kb->GetByAddress(Addr(kBech1)))->GetName(), "alice");

  // Another name holding the old key keeps its address item.
  ASSERT_TRUE(kb->CreateAccount("bob", kMnemonic, "", "x", kPath0, "secp256k1").ok());
  ASSERT_TRUE(kb->CreateAccount("carol", kMnemonic, "", "x", kPath0, "secp256k1").ok());
  // The address item follows the last writer: bob wrote it, then carol with the same key.
  // Rewriting bob therefore finds an item that names carol.info and must leave it.
  ASSERT_TRUE(kb->CreateAccount("bob", kMnemonic, "", "x", kPath1, "secp256k1").ok());
  EXPECT_EQ(errors::Must(kb->GetByAddress(Addr(kBech0)))->GetName(), "carol");
  // Deleting bob leaves carol's address item alone.
  ASSERT_FALSE(kb->Delete("carol", "", false));
  // After carol is gone, alice and bob both hold the kPath1 key, so no entry is left to take over
  // this address.
  EXPECT_TRUE(kb->GetByAddress(Addr(kBech0)).err);

  // An address item that leads to an entry of another key is refused.
  keyring::Config cfg = lkbToKeyringConfig("zyx", root_, nullptr, true);
  auto raw = errors::Must(keyring::Open(cfg));
  keyring::Item stale;
  stale.Key = std::string(kBech0) + ".address";
  stale.Data = {'a', 'l', 'i', 'c', 'e', '.', 'i', 'n', 'f', 'o'};
  ASSERT_FALSE(raw->Set(stale));
  EXPECT_EQ(kb->GetByAddress(Addr(kBech0)).err.Text(), std::string("key with address ") + kBech0 + " not found");
  ASSERT_FALSE(kb->Delete("alice", "", false));  // its own address item only
  // Deleting alice concerns the address of the key she holds, kBech1. The hand-made item for
  // kBech0 stays although it names alice.info.
  EXPECT_TRUE(fs::exists(TestDir() + "/" + kBech0 + ".address"));
}

TEST_F(KeyringTest, DeleteAndRewriteHandTheAddressToAnotherHolder) {
  auto kb = Open("test");
  ASSERT_TRUE(kb->CreateAccount("main", kMnemonic, "", "x", kPath0, "secp256k1").ok());
  ASSERT_TRUE(kb->CreateAccount("copy", kMnemonic, "", "x", kPath0, "secp256k1").ok());
  EXPECT_EQ(errors::Must(kb->GetByAddress(Addr(kBech0)))->GetName(), "copy");
  // The address item names copy.info at this point. Removing it without a successor would make
  // main unreachable by address, although its entry still exists.
  ASSERT_FALSE(kb->Delete("copy", "", false));
  auto left = kb->GetByAddress(Addr(kBech0));
  ASSERT_TRUE(left.ok()) << left.err;
  EXPECT_EQ(left.value->GetName(), "main");

  // Giving the indexed name another key also hands the address on.
  ASSERT_TRUE(kb->CreateAccount("copy", kMnemonic, "", "x", kPath0, "secp256k1").ok());
  ASSERT_TRUE(kb->CreateAccount("copy", kMnemonic, "", "x", kPath1, "secp256k1").ok());
  EXPECT_EQ(errors::Must(kb->GetByAddress(Addr(kBech0)))->GetName(), "main");
  ASSERT_FALSE(kb->Delete("main", "", false));
  // "copy" still exists but holds the kPath1 key, so it cannot inherit this address.
  EXPECT_TRUE(kb->GetByAddress(Addr(kBech0)).err);
  EXPECT_FALSE(fs::exists(TestDir() + "/" + kBech0 + ".address"));
}

TEST_F(KeyringTest, EmptyNamesAreRefused) {
  auto kb = Open("test");
  const std::string refused = "invalid key name \"\": names may not be empty";
  EXPECT_EQ(kb->CreateAccount("", kMnemonic, "", "x", kPath0, "secp256k1").err.Text(), refused);
  EXPECT_FALSE(fs::exists(TestDir() + "/.info"));
  EXPECT_EQ(ValidateKeyName("").Text(), refused);
}

TEST_F(KeyringTest, NamesThatWouldLeaveTheDirectory) {
  auto kb = Open("test");
  auto alice = errors::Must(kb->CreateAccount("alice", kMnemonic, "", "x", kPath0, "secp256k1"));
  const std::string refused = "invalid key name \"../../evil\": names may not contain \"/\" or NUL";
  EXPECT_EQ(kb->CreateAccount("../../evil", kMnemonic, "", "x", kPath0, "secp256k1").err.Text(), refused);
  EXPECT_EQ(kb->CreateOffline("../../evil", alice->GetPubKey(), "secp256k1").err.Text(), refused);
  // The explicit length keeps the NUL and the "x" after it; built from the literal alone, the
  // string would end at "nul", a valid name.
  EXPECT_TRUE(kb->CreateOffline(std::string("nul\0x", 5), alice->GetPubKey(), "secp256k1").err);
  EXPECT_EQ(kb->Import("../../evil", errors::Must(kb->Export("alice"))).Text(), refused);
  EXPECT_EQ(kb->ImportPubKey("a/b", errors::Must(kb->ExportPubKey("alice"))).Text(),
            "invalid key name \"a/b\": names may not contain \"/\" or NUL");
  EXPECT_EQ(kb->ImportPrivKey("a/b", errors::Must(kb->ExportPrivKey("alice", "", "p")), "p").Text(),
            "invalid key name \"a/b\": names may not contain \"/\" or NUL");
  // Unchecked, "../../evil" would climb from keyring-test-zyx through root_ to its parent
  // directory and become evil.info there.
  EXPECT_FALSE(fs::exists(fs::path(root_).parent_path() / "evil.info"));
  EXPECT_FALSE(fs::exists(root_ + "/evil.info"));

  // Odd but harmless names work end to end, and what List shows can be
  // looked up and deleted.
  for (const char* name : {"-rf", "with space", "dots..", "..x"}) {
    ASSERT_FALSE(kb->CreateOffline(name, alice->GetPubKey(), "secp256k1").err) << name;
  }
  for (const auto& info : errors::Must(kb->List())) {
    EXPECT_TRUE(kb->Get(info->GetName()).ok()) << info->GetName();
    // List has returned a finished vector, so deleting inside the loop does not disturb it.
    EXPECT_FALSE(kb->Delete(info->GetName(), "", false)) << info->GetName();
  }
  EXPECT_TRUE(errors::Must(kb->List()).empty());
}

TEST_F(KeyringTest, StoreWriteFailureIsReturned) {
  auto kb = Open("file", "");  // the prompt gives up: every write fails
  auto made = kb->CreateAccount("alice", kMnemonic, "", "x", kPath0, "secp256k1");
  // Opening succeeds without a passphrase; the first write asks for one, and the prompt's error
  // comes back from CreateAccount unchanged.
  EXPECT_EQ(made.err.Text(), "too many failed passphrase attempts");
  EXPECT_FALSE(fs::exists(FileDir() + "/alice.info"));
}

}  // namespace
}  // namespace zyx::sdk::crypto::keys
