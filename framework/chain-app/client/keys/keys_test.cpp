// The keys commands run in-process under a root prepared like zyxcli's,
// with captured streams, a temporary home and the "test" keyring backend.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <fstream>
#include <sstream>

#include "framework/chain-app/client/keys/keys.h"
#include "framework/chain-app/client/keys/utils.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/crypto/keys/hd/derive.h"
#include "framework/chain-app/crypto/keys/info.h"
#include "libs/encoding/hex.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/config.h"
#include "libs/bech32/bech32.h"
#include "libs/bip39/bip39.h"
#include "libs/cli/registry.h"
#include "libs/cli/setup.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/rand/random.h"
#include "libs/state-db/cv-db/registry.h"
#include "libs/strings/ascii.h"
#include "libs/testsupport/json/json.h"
#include "libs/testsupport/source_dir.h"

namespace zyx::sdk::client::keys {
namespace {

namespace fs = std::filesystem;

constexpr char kAbandon[] =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

struct Outcome {
  std::string out, err;
  int code = 0;
};

class KeysCmdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rand::RegisterRand();
    ::zyx::crypto::ed25519::RegisterCodec();
    ::zyx::crypto::secp256k1::RegisterCodec();
    ::zyx::crypto::multisig::RegisterCodec();
    ::zyx::crypto::encoding::amino::RegisterCodec();
    codec::RegisterCodec();
    bip39::RegisterWordList();
    crypto::keys::RegisterCryptoCdc();
    types::RegisterAddressConfig();
    ::zyx::state_db::cv_db::RegisterBackends();
  }
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "keys-cmd-testXXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    home_ = templ;
    ::setenv("VL_KEYRING_BACKEND", "test", 1);
  }
  void TearDown() override {
    fs::remove_all(home_);
    ::unsetenv("VL_KEYRING_BACKEND");
    ::unsetenv("VL_DEFAULT_KEY_PASSPHRASE");
    cli::Config().Reset();
  }

  Outcome Run(std::vector<std::string> args, const std::string& input = "") {
    cli::Config().Reset();
    auto root = cli::NewCommand({.use = "zyxcli"});
    root->AddCommand(Commands());
    std::ostringstream out, err;
    std::istringstream in(input);
    root->SetOut(&out);
    root->SetErr(&err);
    root->SetIn(&in);
    args.insert(args.begin(), "keys");
    args.push_back("--home");
    args.push_back(home_);
    root->SetArgs(args);
    Outcome o;
    auto exec = cli::PrepareMainCmd(root, "VL", home_);
    exec.exit = [&o](int c) { o.code = c; };
    static_cast<void>(exec.Execute());  // the outcome is the exit code and the streams
    o.out = out.str();
    o.err = err.str();
    return o;
  }

  // The hexadecimal address `show -a` prints.
  std::string Addr(const std::string& name) {
    auto o = Run({"show", name, "-a"});
    EXPECT_EQ(o.code, 0) << o.err;
    return o.out.substr(0, o.out.size() - 1);
  }

  void Recover(const std::string& name, const std::string& mnemonic, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"add", name, "--recover"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto o = Run(args, mnemonic + "\n");
    ASSERT_EQ(o.code, 0) << o.err;
  }

  std::string home_;
};

testsupport::Json Vectors() {
  std::ifstream f(std::string(testsupport::SourceDir()) + "/framework/chain-app/client/keys/testdata/hd-keys.json");
  return testsupport::Json::parse(f);
}

TEST_F(KeysCmdTest, AddRecoverGivesTheVectorAddressInTextAndJSON) {
  auto v = Vectors()["keys"][0];
  ASSERT_EQ(v["path"], "m/44'/118'/0'/0/0");
  auto o = Run({"add", "alice", "--recover"}, v["mnemonic"].get<std::string>() + "\n");
  ASSERT_EQ(o.code, 0) << o.err;
  // Text: the record on standard output, no mnemonic shown for a recovery.
  std::string hex = "0x" + v["address_ripemd"].get<std::string>();
  ASSERT_NE(o.out.find("- name: alice\n  type: local\n  address: 0x"), std::string::npos) << o.out;
  EXPECT_NE(strings::ToLowerAscii(o.out).find(hex), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  mnemonic: \"\"\n  threshold: 0\n\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "\n");
  EXPECT_EQ(strings::ToLowerAscii(Addr("alice")), hex);
  auto pub = Run({"show", "alice", "-p"});
  EXPECT_EQ(pub.out.rfind("zyxpub", 0), 0u) << pub.out;

  // JSON: everything on standard error, object with three keys.
  auto j = Run({"add", "bob", "--recover", "-o", "json"}, v["mnemonic"].get<std::string>() + "\n");
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_EQ(j.out, "");
  auto doc = testsupport::Json::parse(j.err);
  EXPECT_EQ(doc["name"], "bob");
  EXPECT_EQ(doc["type"], "local");
  EXPECT_EQ(strings::ToLowerAscii(doc["address"].get<std::string>()), hex);
  EXPECT_FALSE(doc.contains("mnemonic"));
}

TEST_F(KeysCmdTest, AddNewKeyShowsMnemonicUnlessNoBackup) {
  auto o = Run({"add", "fresh"});
  ASSERT_EQ(o.code, 0) << o.err;
  auto pos = o.err.find("**Important** write this mnemonic phrase in a safe place.\n");
  ASSERT_NE(pos, std::string::npos) << o.err;
  EXPECT_EQ(o.err.substr(0, pos), "\n\n");
  std::string mnemonic = o.err.substr(o.err.rfind("\n\n") + 2);
  mnemonic.pop_back();
  EXPECT_TRUE(bip39::IsMnemonicValid(mnemonic));
  EXPECT_EQ(std::count(mnemonic.begin(), mnemonic.end(), ' '), 23);

  auto j = Run({"add", "fresh2", "-o", "json"});
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_TRUE(testsupport::Json::parse(j.err).contains("mnemonic"));
  auto quiet = Run({"add", "fresh3", "-o", "json", "--no-backup"});
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_FALSE(testsupport::Json::parse(quiet.err).contains("mnemonic"));
}

TEST_F(KeysCmdTest, AddDryRunStoresNothingAndIgnoresMultisig) {
  auto o = Run({"add", "ghost", "--dry-run", "--multisig", "a,b", "--multisig-threshold", "2"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("name: ghost"), std::string::npos);
  auto list = Run({"list", "-n"});
  EXPECT_EQ(list.out, "");
}

TEST_F(KeysCmdTest, AddPathsFromAccountIndexAndHDPath) {
  Recover("def", kAbandon);
  Recover("a2i7", kAbandon, {"--account", "2", "--index", "7"});
  Recover("manual", kAbandon, {"--hd-path", "44'/118'/2'/0/7"});
  EXPECT_NE(Addr("def"), Addr("a2i7"));
  EXPECT_EQ(Addr("a2i7"), Addr("manual"));
}

TEST_F(KeysCmdTest, AddInteractiveBip39PassphraseMustRepeat) {
  auto bad = Run({"add", "x", "-i"}, std::string(kAbandon) + "\nTREZOR\nTREZOX\n");
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "ERROR: passphrases don't match\n");
  auto ok = Run({"add", "x", "-i"}, std::string(kAbandon) + "\nTREZOR\nTREZOR\n");
  ASSERT_EQ(ok.code, 0) << ok.err;
  // The key comes from the published BIP-39 seed of the mnemonic under
  // the passphrase "TREZOR".
  std::ifstream f(
      std::string(testsupport::SourceDir()) + "/framework/chain-app/client/keys/testdata/bip39-vectors.json");
  auto vec = testsupport::Json::parse(f)["english"][0];
  ASSERT_EQ(vec[1], kAbandon);
  auto seed = encoding::HexDecode(vec[2].get<std::string>());
  ASSERT_FALSE(seed.err);
  auto master = crypto::keys::hd::ComputeMastersFromSeed(seed.value);
  auto derived = crypto::keys::hd::DerivePrivateKeyForPath(master.key, master.chain_code, "44'/118'/0'/0/0");
  ASSERT_FALSE(derived.err);
  ::zyx::crypto::secp256k1::PrivKeySecp256k1 priv(derived.value);
  EXPECT_EQ(strings::ToLowerAscii(Addr("x")), "0x" + encoding::HexEncode(priv.PubKey()->Address().Bytes()));
  Recover("plain", kAbandon);
  EXPECT_NE(Addr("x"), Addr("plain"));
  auto invalid = Run({"add", "y", "--recover"}, "\n");
  EXPECT_EQ(invalid.err, "ERROR: invalid mnemonic\n");
}

TEST_F(KeysCmdTest, AddPubKeyStoresOfflineEntrySilently) {
  Recover("src", kAbandon);
  std::string pub = Run({"show", "src", "-p"}).out;
  pub.pop_back();
  auto o = Run({"add", "watch", "--pubkey", pub});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_NE(Run({"show", "watch"}).out.find("type: offline"), std::string::npos);
  EXPECT_EQ(Addr("watch"), Addr("src"));
}

TEST_F(KeysCmdTest, AddMultisigSortsAndChecksThreshold) {
  auto v = Vectors()["keys"];
  Recover("k1", v[0]["mnemonic"]);
  Recover("k2", v[3]["mnemonic"]);
  Recover("k3", v[6]["mnemonic"]);
  auto too_high = Run({"add", "m", "--multisig", "k1,k2,k3", "--multisig-threshold", "4"});
  EXPECT_EQ(too_high.err, "ERROR: threshold k of n multisignature: 3 < 4\n");
  auto zero = Run({"add", "m", "--multisig", "nope", "--multisig-threshold", "0"});
  EXPECT_EQ(zero.err, "ERROR: threshold must be a positive integer\n");

  auto a = Run({"add", "sorted", "--multisig", "k1,k2,k3", "--multisig-threshold", "2"});
  ASSERT_EQ(a.code, 0) << a.err;
  EXPECT_EQ(a.err, "Key \"sorted\" saved to disk.\n");
  auto b = Run({"add", "sorted2", "--multisig", "k3,k1,k2", "--multisig-threshold", "2"});
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(Addr("sorted"), Addr("sorted2"));  // order of the names does not matter
  auto c = Run({"add", "given", "--multisig", "k3,k1,k2", "--multisig-threshold", "2", "--nosort"});
  ASSERT_EQ(c.code, 0) << c.err;
  auto d = Run({"add", "given2", "--multisig", "k1,k2,k3", "--multisig-threshold", "2", "--nosort"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_NE(Addr("given"), Addr("given2"));
  // Sorting is by address bytes: the names in address order with --nosort
  // give the sorted key.
  std::vector<std::pair<std::string, std::string>> by_addr;
  for (const char* n : {"k1", "k2", "k3"}) by_addr.emplace_back(strings::ToLowerAscii(Addr(n)), n);
  std::sort(by_addr.begin(), by_addr.end());
  std::string in_order = by_addr[0].second + "," + by_addr[1].second + "," + by_addr[2].second;
  ASSERT_EQ(Run({"add", "manual", "--multisig", in_order, "--multisig-threshold", "2", "--nosort"}).code, 0);
  EXPECT_EQ(Addr("manual"), Addr("sorted"));

  auto j = Run({"show", "sorted", "-o", "json"});
  auto doc = testsupport::Json::parse(j.out);
  EXPECT_EQ(doc["type"], "multi");
  EXPECT_EQ(doc["threshold"], "2");
  EXPECT_NE(Run({"show", "sorted"}).out.find("  threshold: 2\n"), std::string::npos);
}

TEST_F(KeysCmdTest, AddRefusesBadNamesLedgerAndEmptyPassphraseSetting) {
  EXPECT_EQ(
      Run({"add", "a/b", "--dry-run"}).err, "ERROR: invalid key name \"a/b\": names may not contain \"/\" or NUL\n");
  auto ledger = Run({"add", "hw", "--ledger"});
  EXPECT_EQ(ledger.code, 1);
  EXPECT_NE(ledger.err.find("ledger nano S: "), std::string::npos) << ledger.err;
  EXPECT_EQ(Run({"add", "hw", "--ledger", "--hd-path", "44'/118'/0'/0/1"}).err,
            "ERROR: cannot set custom bip32 path with ledger\n");
  EXPECT_EQ(Run({"add", "z", "--algo", "ed25519"}).err, "ERROR: unsupported signing algo\n");
  // An empty passphrase setting would store a key that can never sign.
  std::filesystem::create_directories(home_ + "/config");
  std::ofstream(home_ + "/config/config.toml") << "default-key-passphrase = \"\"\n";
  auto empty = Run({"add", "nokey"});
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.err, "ERROR: the setting \"default-key-passphrase\" must not be empty\n");
  EXPECT_EQ(Run({"list", "-n"}).out, "");
}

TEST_F(KeysCmdTest, AddOverrideAsksFirst) {
  Recover("dup", kAbandon);
  auto no = Run({"add", "dup", "--recover"}, "n\n");
  EXPECT_EQ(no.err, "ERROR: aborted\n");
}

TEST_F(KeysCmdTest, ShowFlagsAndConflicts) {
  Recover("a", kAbandon);
  Recover("b", Vectors()["keys"][3]["mnemonic"]);
  auto text = Run({"show", "a"});
  EXPECT_EQ(text.out.rfind("- name: a\n  type: local\n  address: 0x", 0), 0u) << text.out;
  auto json = Run({"show", "a", "-o", "json"});
  auto doc = testsupport::Json::parse(json.out);
  EXPECT_EQ(doc.size(), 3u);
  EXPECT_EQ(json.out.back(), '\n');

  EXPECT_EQ(Run({"show", "a", "-p", "--bech", "val"}).out.rfind("zyxvaloperpub", 0), 0u);
  EXPECT_EQ(Run({"show", "a", "-p", "--bech", "cons"}).out.rfind("zyxvalconspub", 0), 0u);
  EXPECT_EQ(Run({"show", "a", "-a", "--bech", "val"}).out, Run({"show", "a", "-a"}).out);
  EXPECT_EQ(Run({"show", "a", "--bech", "foo"}).err, "ERROR: invalid Bech32 prefix encoding provided: foo\n");
  EXPECT_EQ(Run({"show", "a", "-a", "-p"}).err, "ERROR: cannot use both --address and --pubkey at once\n");
  EXPECT_EQ(Run({"show", "a", "-a", "-o", "json"}).err, "ERROR: cannot use --output with --address or --pubkey\n");
  ::setenv("VL_OUTPUT", "json", 1);
  EXPECT_EQ(Run({"show", "a", "-a"}).code, 0);
  ::unsetenv("VL_OUTPUT");
  auto dev = Run({"show", "a", "-d"});
  EXPECT_NE(dev.out.find("name: a"), std::string::npos);
  EXPECT_EQ(dev.err, "ERROR: the device flag (-d) can only be used for accounts stored in devices\n");

  auto multi = Run({"show", "a", "b", "--multisig-threshold", "2"});
  ASSERT_EQ(multi.code, 0) << multi.err;
  EXPECT_NE(multi.out.find("- name: multi\n  type: multi\n"), std::string::npos);
  EXPECT_NE(multi.out.find("  threshold: 2\n"), std::string::npos);
  EXPECT_NE(Run({"show", "b", "a", "--multisig-threshold", "2"}).out, multi.out);  // names keep their order
  EXPECT_EQ(
      Run({"show", "a", "b", "--multisig-threshold", "3"}).err, "ERROR: threshold k of n multisignature: 2 < 3\n");
  EXPECT_EQ(Run({"list", "-n"}).out, "a\nb\n");
  EXPECT_EQ(Run({"show", "nobody"}).code, 1);
}

// Standard output keeps the 0x address whatever --bech says; the bech32
// form of the chosen prefix follows on standard error.
TEST_F(KeysCmdTest, ShowNamesTheChosenBech32FormOnStandardError) {
  Recover("a", kAbandon);
  auto bytes = encoding::HexDecode(Addr("a").substr(2));
  ASSERT_FALSE(bytes.err);
  const std::string val = types::ValAddress(bytes.value).String();
  const std::string cons = types::ConsAddress(bytes.value).String();
  ASSERT_EQ(val.rfind("zyxvaloper1", 0), 0u) << val;
  ASSERT_EQ(cons.rfind("zyxvalcons1", 0), 0u) << cons;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> same_out_as;  // the command whose standard output it repeats
    std::string err;
  } cases[] = {
      {{"show", "a", "-a", "--bech", "val"}, {"show", "a", "-a"}, "validator operator address: " + val + "\n"},
      {{"show", "a", "--bech", "val"}, {"show", "a"}, "validator operator address: " + val + "\n"},
      {{"show", "a", "--bech", "val", "-o", "json"},
       {"show", "a", "-o", "json"},
       "validator operator address: " + val + "\n"},
      {{"show", "a", "-a", "--bech", "cons"}, {"show", "a", "-a"}, "consensus address: " + cons + "\n"},
      {{"show", "a", "-a", "--bech", "acc"}, {"show", "a", "-a"}, ""},
      {{"show", "a", "-a"}, {"show", "a", "-a"}, ""},
      {{"show", "a", "-p", "--bech", "val"}, {"show", "a", "-p", "--bech", "val"}, ""},
  };
  for (const auto& c : cases) {
    auto got = Run(c.args);
    auto want = Run(c.same_out_as);
    std::string line = testing::PrintToString(c.args);
    EXPECT_EQ(got.code, 0) << line << got.err;
    EXPECT_EQ(got.out, want.out) << line;
    EXPECT_EQ(got.err, c.err) << line;
  }
}

TEST_F(KeysCmdTest, ListEmptiesAndNames) {
  auto t = Run({"list"});
  EXPECT_EQ(t.out, "[]\n\n");
  auto j = Run({"list", "-o", "json"});
  EXPECT_EQ(j.out, "null");
  EXPECT_EQ(Run({"list", "-n"}).out, "");
  Recover("b", kAbandon);
  Recover("a", Vectors()["keys"][3]["mnemonic"]);
  EXPECT_EQ(Run({"list", "-n"}).out, "a\nb\n");
  auto jl = Run({"list", "-o", "json"});
  ASSERT_NE(jl.out.back(), '\n');
  EXPECT_EQ(testsupport::Json::parse(jl.out).size(), 2u);
}

TEST_F(KeysCmdTest, DeleteGoesOnAfterAReference) {
  Recover("l1", kAbandon);
  std::string pub = Run({"show", "l1", "-p"}).out;
  pub.pop_back();
  ASSERT_EQ(Run({"add", "off", "--pubkey", pub}).code, 0);
  Recover("l2", Vectors()["keys"][3]["mnemonic"]);
  auto refused = Run({"delete", "l1", "off", "l2"}, "n\n");
  EXPECT_EQ(refused.err, "Key deleted forever (uh oh!)\nERROR: aborted\n");
  EXPECT_EQ(Run({"list", "-n"}).out, "l2\noff\n");
  auto o = Run({"delete", "off", "l2"}, "y\n");
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "Public key reference deleted\nKey deleted forever (uh oh!)\n");
  EXPECT_EQ(Run({"list", "-n"}).out, "");
}

TEST_F(KeysCmdTest, ParseBothWays) {
  auto v = Vectors()["keys"][0];
  std::string bech = v["bech32_ripemd"];
  auto h = Run({"parse", "  " + bech + " "});
  ASSERT_EQ(h.code, 0) << h.err;
  const std::string upper = strings::ToUpperAscii(v["address_ripemd"].get<std::string>());
  EXPECT_EQ(h.out, "human: zyx\nbytes: " + upper + "\n\n");
  auto b = Run({"parse", upper, "-o", "json"});
  auto doc = testsupport::Json::parse(b.out);
  ASSERT_EQ(doc["formats"].size(), 6u);
  EXPECT_EQ(doc["formats"][0], bech);
  EXPECT_EQ(doc["formats"][5].get<std::string>().rfind("zyxvalconspub1", 0), 0u);
  EXPECT_EQ(Run({"parse", "0x" + upper}).err, "hexadecimal data goes without the leading 0x: keys parse " + upper +
                                                  "\nERROR: couldn't find valid bech32 nor hex data\n");
  EXPECT_EQ(Run({"parse", "0xzz"}).err, "ERROR: couldn't find valid bech32 nor hex data\n");
  EXPECT_EQ(Run({"parse", " "}).err, "ERROR: couldn't parse empty input\n");
}

TEST_F(KeysCmdTest, MnemonicFromUserEntropy) {
  std::string e42(42, 'x');
  EXPECT_EQ(Run({"mnemonic", "--unsafe-entropy"}, e42 + "\n").err,
            "ERROR: 256-bits is 43 characters in Base-64, and 100 in Base-6. You entered 42, and probably want "
            "more\n");
  std::string e43(43, 'x');
  auto a = Run({"mnemonic", "--unsafe-entropy"}, e43 + "\ny\n");
  ASSERT_EQ(a.code, 0) << a.err;
  EXPECT_EQ(a.err, Run({"mnemonic", "--unsafe-entropy"}, e43 + "\ny\n").err);
  EXPECT_EQ(Run({"mnemonic", "--unsafe-entropy"}, e43 + "\nn\n").err, "");
}

TEST_F(KeysCmdTest, ExportImportUnderANewName) {
  Recover("orig", kAbandon);
  auto ex = Run({"export", "orig"}, "whatever1\nexportpass\n");
  ASSERT_EQ(ex.code, 0) << ex.err;
  EXPECT_EQ(ex.out, "");
  ASSERT_NE(ex.err.find("-----BEGIN CORVANE PRIVATE KEY-----"), std::string::npos) << ex.err;
  std::string file = home_ + "/key.armor";
  std::ofstream(file) << ex.err;
  EXPECT_EQ(Run({"import", "copy", home_ + "/missing"}).code, 1);
  EXPECT_EQ(Run({"import", "a/b", file}, "exportpass\n").err,
            "ERROR: invalid key name \"a/b\": names may not contain \"/\" or NUL\n");
  auto im = Run({"import", "copy", file}, "exportpass\n");
  ASSERT_EQ(im.code, 0) << im.err;
  EXPECT_EQ(Addr("copy"), Addr("orig"));
}

int DryRunDirs() {
  int n = 0;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    if (e.path().filename().string().rfind("keybase-migrate-dryrun", 0) == 0) ++n;
  }
  return n;
}

TEST_F(KeysCmdTest, MigrateFromTheLegacyKeybase) {
  {
    auto legacy = getLazyKeyBaseFromDir(home_);
    ASSERT_FALSE(legacy->CreateAccount("old", kAbandon, "", "legacypass", "44'/118'/0'/0/0", "secp256k1").err);
  }
  int dirs = DryRunDirs();
  auto dry = Run({"migrate", "--dry-run"}, "n\nlegacypass\n");
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.err, "Migrating key: 'old (local)' ...\n");
  EXPECT_EQ(DryRunDirs(), dirs);
  EXPECT_EQ(Run({"list", "-n"}).out, "");

  auto wrong = Run({"migrate"}, "n\nwrongpass1\n");
  EXPECT_EQ(wrong.code, 1);
  EXPECT_EQ(Run({"list", "-n"}).out, "");

  auto ok = Run({"migrate"}, "n\nlegacypass\n");
  ASSERT_EQ(ok.code, 0) << ok.err;
  Recover("ref", kAbandon);
  EXPECT_EQ(Addr("old"), Addr("ref"));
  // Already there: neither the skip question nor a passphrase is asked.
  auto again = Run({"migrate"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.err, "Key 'old (local)' already exists; skipping ...\n");
}

TEST_F(KeysCmdTest, UpdatePrintsNoticeAndChecksThePassphrase) {
  {
    auto legacy = getLazyKeyBaseFromDir(home_);
    ASSERT_FALSE(legacy->CreateAccount("old", kAbandon, "", "legacypass", "44'/118'/0'/0/0", "secp256k1").err);
  }
  auto wrong = Run({"update", "old"}, "wrongpass1\nnewpass12\n");
  EXPECT_EQ(wrong.code, 1);
  EXPECT_EQ(wrong.err.rfind("Command \"update\" is deprecated, it takes no effect", 0), 0u) << wrong.err;
  auto ok = Run({"update", "old"}, "legacypass\nnewpass12\n");
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_NE(ok.err.find("Password successfully updated!\n"), std::string::npos);
  auto legacy = getLazyKeyBaseFromDir(home_);
  EXPECT_FALSE(legacy->ExportPrivKey("old", "newpass12", "transit12").err);
}

// Text: every field, the address as it stands, the other texts through the
// framework's one scalar rule.
TEST(CmdKeyOutputsYAML, EveryFieldAndTheAddressAsItStands) {
  EXPECT_EQ(CmdKeyOutputsYAML({}), "[]\n");
  const CmdKeyOutput alice{"alice", "local", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "", 0};
  const CmdKeyOutput odd{"-m: x", "multi", "0x0000000000000000000000000000000000000001", "yes", 2};
  EXPECT_EQ(CmdKeyOutputsYAML({alice, odd}),
            "- name: alice\n  type: local\n  address: 0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\n  mnemonic: \"\"\n"
            "  threshold: 0\n- name: '-m: x'\n  type: multi\n  address: 0x0000000000000000000000000000000000000001\n"
            "  mnemonic: \"yes\"\n  threshold: 2\n");
}

TEST_F(KeysCmdTest, ParseTextForms) {
  auto formats = Run({"parse", "0102"});
  ASSERT_EQ(formats.code, 0) << formats.err;
  const std::string acc = bech32::ConvertAndEncode("zyx", std::vector<uint8_t>{1, 2}).value;
  EXPECT_EQ(formats.out.rfind("formats:\n- " + acc + "\n- zyxpub", 0), 0u) << formats.out;
  EXPECT_EQ(Run({"parse", acc}).out, "human: zyx\nbytes: \"0102\"\n\n");
}

}  // namespace
}  // namespace zyx::sdk::client::keys
