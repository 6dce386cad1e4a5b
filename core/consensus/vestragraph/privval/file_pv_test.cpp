#include "core/consensus/vestragraph/privval/file_pv.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "libs/crypto/ed25519/ed25519.h"
#include "libs/encoding/base64.h"
#include "libs/os/os.h"
#include "libs/testsupport/testsupport.h"
#include "libs/time/time.h"

namespace zyx::vestragraph::privval {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) { return errors::Must(os::ReadFile(path)); }

std::string testdata(const std::string& name) {
  return slurp(std::string(testsupport::SourceDir()) + "/core/consensus/vestragraph/privval/testdata/" + name);
}

mode_t modeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

crypto::PrivKeyPtr fixedKey() {
  std::vector<uint8_t> seed(32);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i + 1);
  return std::make_shared<crypto::ed25519::PrivKeyEd25519>(crypto::ed25519::NewKeyFromSeed(seed));
}

// A validator over the fixed key, saved into dir (config/ and data/).
FilePVPtr fixedPV(const testsupport::TempDir& dir) {
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "data");
  auto pv = GenFilePV(dir / "config/priv_validator_key.json", dir / "data/priv_validator_state.json");
  pv->Key.PrivKey = fixedKey();
  pv->Key.PubKey = pv->Key.PrivKey->PubKey();
  pv->Key.Address = types::HexBytes(pv->Key.PubKey->Address());
  pv->Save();
  return pv;
}

types::Block blockAt(int64_t height, const std::string& chain = "test-chain") {
  types::Block b;
  b.Header = std::make_shared<types::Header>();
  b.Header->ChainID = chain;
  b.Header->Height = height;
  return b;
}

types::EventPtr eventAt(const FilePV& pv, int64_t index, const std::string& selfParent = "") {
  return types::NewEvent({}, {}, selfParent, "", pv.GetPubKey()->Bytes(), index);
}

class FilePVTest : public ::testing::Test {
 protected:
  // These tests start no threads, so a forked child may run library code.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
  testsupport::TempDir dir;
  std::string keyPath() const { return dir / "config/priv_validator_key.json"; }
  std::string statePath() const { return dir / "data/priv_validator_state.json"; }
};

TEST_F(FilePVTest, LoadOrGenCreatesOwnerOnlyFilesWithAnEmptyState) {
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "data");
  std::string addr;
  {
    auto pv = LoadOrGenFilePV(keyPath(), statePath());
    addr = pv->GetAddress().String();
    EXPECT_EQ(addr.size(), 40u);
    EXPECT_EQ(pv->String(), "PrivValidator{" + addr + " LH:0, LR:0, LS:0}");
  }
  for (const auto& p : {keyPath(), statePath(), EventStateFilePath(statePath())}) EXPECT_EQ(modeOf(p), 0600u) << p;
  const std::string state = slurp(statePath());
  EXPECT_EQ(state, "{\n  \"height\": \"0\",\n  \"round\": \"0\",\n  \"step\": 0\n}");
  EXPECT_EQ(slurp(EventStateFilePath(statePath())), state);
  // A second start loads the same key and generates nothing.
  auto again = LoadOrGenFilePV(keyPath(), statePath());
  EXPECT_EQ(again->GetAddress().String(), addr);
}

TEST_F(FilePVTest, GoldenFiles) {
  auto pv = fixedPV(dir);
  EXPECT_EQ(slurp(keyPath()), testdata("priv_validator_key.json"));
  ASSERT_FALSE(pv->SignBlock(blockAt(5)).err);
  EXPECT_EQ(slurp(statePath()), testdata("priv_validator_state.json"));
  // No text of the validator shows the private key.
  const std::string seedHex = types::HexBytes(pv->GetPrivateKey()->Bytes()).String().substr(0, 16);
  EXPECT_EQ(pv->String().find(seedHex), std::string::npos);
}

TEST_F(FilePVTest, GoldenEventStateFile) {
  auto pv = fixedPV(dir);
  const std::string eventPath = EventStateFilePath(statePath());
  EXPECT_EQ(eventPath, dir / "data/priv_validator_event_state.json");
  EXPECT_EQ(slurp(eventPath), "{\n  \"height\": \"0\",\n  \"round\": \"0\",\n  \"step\": 0\n}");
  // Event 3 at a fixed time: its index as the height, the unsigned event's
  // encoding as the sign bytes.
  types::Txs txs;
  txs.items.push_back(types::Tx(std::vector<uint8_t>{1, 2, 3}));
  auto ev = types::NewEvent(txs, {}, "AB", "CD", pv->GetPubKey()->Bytes(), 3);
  ev->TimeStamp = time::FromCivil(2020, 1, 2, 3, 4, 5);
  ASSERT_FALSE(pv->SignEvent(*ev));
  EXPECT_EQ(slurp(eventPath), testdata("priv_validator_event_state.json"));
  // The block state file is not written by an event's signature.
  EXPECT_EQ(slurp(statePath()), "{\n  \"height\": \"0\",\n  \"round\": \"0\",\n  \"step\": 0\n}");
}

// A key file must describe one key: a public key, an address or a private
// key's public half of another key made a validator that loaded, signed and
// had every signature refused. Fields left out follow the private key.
TEST_F(FilePVTest, KeyFileOfMismatchedHalvesIsRefused) {
  fixedPV(dir);
  const std::string good = slurp(keyPath());
  const auto other = crypto::ed25519::GenPrivKey();
  const std::string addr = types::HexBytes(fixedKey()->PubKey()->Address()).String();
  const std::string pub = "ebVWLo/mVPlAeLES6KmLp5AfhTrmlb7X4OORC60ElmQ=";  // the fixed key's
  const std::string priv = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyB5tVYuj+ZU+UB4sRLoqYunkB+FOuaVvtfg45ELrQSWZA==";
  ASSERT_NE(good.find(pub), std::string::npos);
  ASSERT_NE(good.find(priv), std::string::npos);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const std::vector<uint8_t> otherPubBytes = other.PubKey()->Bytes();
  // The amino form of a public key is its type prefix and length before the
  // 32 bytes: the last 32 are the key.
  const std::string otherPub =
      encoding::Base64::Std().Encode(std::span<const uint8_t>(otherPubBytes.data() + otherPubBytes.size() - 32, 32));
  // The fixed seed with another key's public half.
  std::vector<uint8_t> mixed(fixedKey()->Bytes());
  std::copy_n(otherPubBytes.end() - 32, 32, mixed.end() - 32);
  struct Case {
    std::string name, text, why;  // why "": loads
  };
  const std::vector<Case> cases = {
      {"as saved", good, ""},
      {"address of another key", replaced(addr, types::HexBytes(other.PubKey()->Address()).String()),
       "address [0-9A-F]+ is not the address of priv_key \\(" + addr + "\\)"},
      {"pub_key of another key", replaced(pub, otherPub), "pub_key is not the public key of priv_key"},
      {"public half of another key",
       replaced(priv, encoding::Base64::Std().Encode(std::span<const uint8_t>(mixed.data() + mixed.size() - 64, 64))),
       "priv_key's public half is not the public key of its seed"},
      {"no address, no pub_key", R"({"priv_key": {"type": "zyx/PrivKeyEd25519", "value": ")" + priv + "\"}}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(os::WriteFile(keyPath(), c.text, 0600));
    if (c.why.empty()) {
      auto pv = loadFilePV(keyPath(), statePath(), false);
      EXPECT_EQ(pv->GetAddress().String(), addr);
      EXPECT_TRUE(pv->GetPubKey()->Equals(*fixedKey()->PubKey()));
      continue;
    }
    // The exit text goes to the standard output: sent to the error output
    // in the child, where the death test reads it.
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          (void)loadFilePV(keyPath(), statePath(), false);
        },
        ::testing::ExitedWithCode(1), "Error reading PrivValidator key from " + keyPath() + ": " + c.why);
  }
}

TEST(CheckHRS, Table) {
  struct Case {
    int64_t h, r;
    int8_t s;
    bool want;
    std::string err;
  };
  FilePVLastSignState st{10, 2, 1, {1, 2}, types::HexBytes(std::vector<uint8_t>{3}), ""};
  const std::vector<Case> cases = {
      {9, 5, 5, false, "height regression. Got 9, last height 10"},
      {10, 1, 5, false, "round regression at height 10. Got 1, last round 2"},
      {10, 2, 0, false, "step regression at height 10 round 2. Got 0, last step 1"},
      {11, 0, 0, false, ""},
      {10, 3, 0, false, ""},
      {10, 2, 2, false, ""},
      {10, 2, 1, true, ""},
  };
  for (const auto& c : cases) {
    auto got = st.CheckHRS(c.h, c.r, c.s);
    EXPECT_EQ(got.value, c.want) << c.h << "/" << c.r << "/" << int(c.s);
    EXPECT_EQ(got.err ? got.err.Text() : "", c.err) << c.h << "/" << c.r << "/" << int(c.s);
  }
  FilePVLastSignState noBytes{10, 2, 1, {}, {}, ""};
  auto got = noBytes.CheckHRS(10, 2, 1);
  EXPECT_FALSE(got.value);
  EXPECT_EQ(got.err.Text(), "no SignBytes found");
  FilePVLastSignState noSig{10, 2, 1, {}, types::HexBytes(std::vector<uint8_t>{3}), ""};
  EXPECT_THROW((void)noSig.CheckHRS(10, 2, 1), errors::Panic);
}

TEST_F(FilePVTest, MissingOrBrokenFilesEndTheProcess) {
  fixedPV(dir);
  const std::string eventPath = EventStateFilePath(statePath());
  ASSERT_TRUE(fs::remove(eventPath));
  // A missing event state file is no reason to end: the node decides (below).
  EXPECT_TRUE(LoadFilePV(keyPath(), statePath())->EventStateMissing());
  ASSERT_FALSE(os::WriteFile(eventPath, "{", 0600));
  EXPECT_EXIT((void)LoadFilePV(keyPath(), statePath()), ::testing::ExitedWithCode(1), "");
  ASSERT_TRUE(fs::remove(statePath()));
  EXPECT_EXIT((void)LoadFilePV(keyPath(), statePath()), ::testing::ExitedWithCode(1), "");
  // An unreadable key file is never replaced by a new key.
  ASSERT_FALSE(os::WriteFile(keyPath(), "not json", 0600));
  EXPECT_EXIT((void)LoadOrGenFilePV(keyPath(), statePath()), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(slurp(keyPath()), "not json");
}

// The event state file is made only beside a key generated in the same
// step. Beside a key that exists, a missing one is not made up: nothing is
// signed until the watermark comes from the node's own last event, and the
// refusal names the file and what to do.
TEST_F(FilePVTest, AMissingEventStateFileIsNeverMadeUp) {
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "data");
  {
    auto made = LoadOrGenFilePV(keyPath(), statePath());
    EXPECT_FALSE(made->EventStateMissing());
    EXPECT_TRUE(fs::exists(EventStateFilePath(statePath())));
  }
  auto pv = fixedPV(dir);
  auto last = eventAt(*pv, 6);
  ASSERT_FALSE(pv->SignEvent(*last));
  pv.reset();
  ASSERT_TRUE(fs::remove(EventStateFilePath(statePath())));

  auto loaded = LoadFilePV(keyPath(), statePath());
  ASSERT_TRUE(loaded->EventStateMissing());
  EXPECT_EQ(loaded->LastEventIndex(), -1);
  auto next = eventAt(*loaded, 0);
  auto refused = loaded->SignEvent(*next);
  ASSERT_TRUE(refused);
  for (const std::string& want : {EventStateFilePath(statePath()), std::string("Restore the file from a backup")}) {
    EXPECT_NE(refused.Text().find(want), std::string::npos) << refused.Text();
  }
  EXPECT_FALSE(fs::exists(EventStateFilePath(statePath())));

  // The node's store holds the validator's event 6: that is the watermark.
  ASSERT_FALSE(loaded->AdoptEventWatermark(*last));
  EXPECT_FALSE(loaded->EventStateMissing());
  EXPECT_EQ(loaded->LastEventIndex(), 6);
  ASSERT_TRUE(fs::exists(EventStateFilePath(statePath())));
  auto again = eventAt(*loaded, 6);
  again->TimeStamp = again->TimeStamp.Add(time::kSecond);
  EXPECT_TRUE(loaded->SignEvent(*again)) << "index 6 signed again with other content";
  auto seven = eventAt(*loaded, 7, last->Hex());
  EXPECT_FALSE(loaded->SignEvent(*seven));
  EXPECT_TRUE(loaded->AdoptEventWatermark(*last)) << "a watermark on record is never replaced";
  loaded.reset();
  EXPECT_EQ(LoadFilePV(keyPath(), statePath())->LastEventIndex(), 7);
}

TEST_F(FilePVTest, UpgradeAndReset) {
  fixedPV(dir);
  // An old single file with the fixed key at height 5.
  const std::string oldPath = dir / "config/priv_validator.json";
  std::string key = slurp(keyPath());
  const auto privPos = key.find("\"priv_key\"");
  const std::string privPart = key.substr(privPos, key.rfind('}') - privPos);
  const std::string old =
      "{\n  \"last_height\": \"5\",\n  \"last_round\": \"0\",\n  \"last_step\": 1,\n"
      "  \"last_signature\": \"AQI=\",\n  \"last_signbytes\": \"0A0B\",\n  " +
      privPart + "}";
  ASSERT_FALSE(os::WriteFile(oldPath, old, 0644));
  fs::remove(keyPath());
  auto loaded = LoadOldFilePV(oldPath);
  ASSERT_FALSE(loaded.err) << loaded.err.Text();
  auto pv = loaded.value.Upgrade(keyPath(), statePath());
  EXPECT_FALSE(fs::exists(oldPath));
  EXPECT_EQ(slurp(oldPath + ".bak"), old);
  EXPECT_EQ(modeOf(oldPath + ".bak"), 0600u);
  EXPECT_EQ(slurp(keyPath()), testdata("priv_validator_key.json"));
  auto re = loadFilePV(keyPath(), statePath(), true);
  EXPECT_EQ(re->LastSignState.Height, 5);
  EXPECT_EQ(re->LastSignState.SignBytes.String(), "0A0B");
  EXPECT_EQ(re->LastSignState.Signature, (std::vector<uint8_t>{1, 2}));

  re->Reset();
  EXPECT_EQ(slurp(statePath()), "{\n  \"height\": \"0\",\n  \"round\": \"0\",\n  \"step\": 0\n}");
  EXPECT_EQ(slurp(keyPath()), testdata("priv_validator_key.json"));
  EXPECT_FALSE(LoadOldFilePV(dir / "config/absent.json").err.Text().empty());
}

TEST_F(FilePVTest, TheGuardRefusesRegressionsAndConflicts) {
  auto pv = fixedPV(dir);
  // Blocks.
  auto b5 = blockAt(5);
  auto s1 = pv->SignBlock(b5);
  ASSERT_FALSE(s1.err) << s1.err.Text();
  EXPECT_TRUE(b5.Verify(*pv->GetPubKey(), s1.value.Signature.Sig.Bytes()));
  auto again = pv->SignBlock(b5);
  ASSERT_FALSE(again.err);
  EXPECT_EQ(again.value, s1.value);
  EXPECT_NE(
      pv->SignBlock(blockAt(5, "other-chain")).err.Text().find("conflicting data at height 5"), std::string::npos);
  EXPECT_NE(pv->SignBlock(blockAt(4)).err.Text().find("height regression"), std::string::npos);
  ASSERT_FALSE(pv->SignBlock(blockAt(6)).err);

  // Events: index 0, then 1; a different event at a signed index is refused.
  auto e0 = eventAt(*pv, 0);
  ASSERT_FALSE(pv->SignEvent(*e0));
  EXPECT_TRUE(e0->Verify().value);
  auto copy0 = std::make_shared<types::Event>();
  copy0->Index = e0->Index;
  copy0->CreatorPubkey = e0->CreatorPubkey;
  copy0->TimeStamp = e0->TimeStamp;
  ASSERT_FALSE(pv->SignEvent(*copy0));  // equal bytes: the recorded signature
  EXPECT_EQ(copy0->Signature, e0->Signature);
  auto e1 = eventAt(*pv, 1, e0->Hex());
  ASSERT_FALSE(pv->SignEvent(*e1));
  auto fork = eventAt(*pv, 1, "AB");
  EXPECT_NE(pv->SignEvent(*fork).Text().find("conflicting data"), std::string::npos);
  EXPECT_TRUE(fork->Signature.empty());
  EXPECT_NE(pv->SignEvent(*eventAt(*pv, 0)).Text().find("height regression"), std::string::npos);

  // The watermarks survive a restart, and the last event is rebuilt whole.
  pv.reset();
  auto re = LoadFilePV(keyPath(), statePath());
  EXPECT_EQ(re->LastSignState.Height, 6);
  EXPECT_EQ(re->LastEventIndex(), 1);
  auto last = re->LastSignedEvent();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Hex(), e1->Hex());
  EXPECT_NE(re->SignEvent(*eventAt(*re, 1, "CD")).Text().find("conflicting data"), std::string::npos);
  EXPECT_FALSE(re->SignEvent(*eventAt(*re, 2, e1->Hex())));
}

// Events a peer was seen holding are dropped from the kept ones in memory
// and written with the next signature: the file is not written for them,
// and until then holds the longer list under the same watermark.
TEST_F(FilePVTest, SeenEventsLeaveTheFileUntilTheNextSignature) {
  auto pv = fixedPV(dir);
  std::string parent;
  for (int64_t i = 0; i < 3; ++i) {
    auto ev = eventAt(*pv, i, parent);
    ASSERT_FALSE(pv->SignEvent(*ev));
    parent = ev->Hex();
  }
  const std::string eventFile = EventStateFilePath(statePath());
  const auto before = errors::Must(os::ReadFile(eventFile));
  ASSERT_FALSE(pv->EventsSeenUpTo(1));
  EXPECT_EQ(errors::Must(os::ReadFile(eventFile)), before);
  ASSERT_EQ(pv->UnseenEvents().size(), 1u);
  EXPECT_EQ(pv->UnseenEvents()[0]->Index, 2);
  {
    auto copy = loadFilePV(keyPath(), statePath(), true);
    EXPECT_EQ(copy->LastEventIndex(), 2);
    EXPECT_EQ(copy->UnseenEvents().size(), 3u);
  }
  auto next = eventAt(*pv, 3, parent);
  ASSERT_FALSE(pv->SignEvent(*next));
  auto copy = loadFilePV(keyPath(), statePath(), true);
  EXPECT_EQ(copy->LastEventIndex(), 3);
  std::vector<int64_t> kept;
  for (const auto& e : copy->UnseenEvents()) kept.push_back(e->Index);
  EXPECT_EQ(kept, (std::vector<int64_t>{2, 3}));
}

TEST_F(FilePVTest, TheWatermarkIsOnDiskBeforeTheSignatureReturns) {
  fixedPV(dir);
  EXPECT_EXIT(
      {
        auto pv = LoadFilePV(keyPath(), statePath());
        pv->SetAfterRecordHook([] { ::raise(SIGKILL); });
        (void)pv->SignBlock(blockAt(7));
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  auto pv = LoadFilePV(keyPath(), statePath());
  EXPECT_EQ(pv->LastSignState.Height, 7);
  EXPECT_FALSE(pv->LastSignState.Signature.empty());
  EXPECT_TRUE(pv->SignBlock(blockAt(7, "other")).err);
  pv.reset();
  // The same once the records go through their spares (the third record
  // is written over the file the first one replaced), for both files.
  EXPECT_EXIT(
      {
        auto child = LoadFilePV(keyPath(), statePath());
        int records = 0;
        child->SetAfterRecordHook([&records] {
          if (++records == 6) ::raise(SIGKILL);
        });
        std::string prev;
        for (int64_t i = 0; i < 3; ++i) {
          auto ev = eventAt(*child, i, prev);
          if (child->SignEvent(*ev)) std::_Exit(2);
          prev = ev->Hex();
          (void)child->SignBlock(blockAt(8 + i));
        }
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  pv = LoadFilePV(keyPath(), statePath());
  EXPECT_EQ(pv->LastSignState.Height, 10);
  EXPECT_EQ(pv->LastEventIndex(), 2);
  EXPECT_TRUE(pv->SignBlock(blockAt(10, "other")).err);
}

TEST_F(FilePVTest, ASecondLockHolderIsRefused) {
  fixedPV(dir);
  auto first = LoadFilePV(keyPath(), statePath());
  auto second = loadFilePV(keyPath(), statePath(), true);
  EXPECT_NE(second->Lock().Text().find("in use by another process"), std::string::npos);
  EXPECT_EXIT((void)LoadFilePV(keyPath(), statePath()), ::testing::ExitedWithCode(1), "");
  first.reset();
  EXPECT_FALSE(second->Lock());
}

TEST_F(FilePVTest, ARefusedRecordLeavesNothingSigned) {
  auto pv = fixedPV(dir);
  fs::remove_all(dir / "data");  // the state can no longer be written
  auto sig = pv->SignBlock(blockAt(3));
  EXPECT_TRUE(sig.err);
  EXPECT_TRUE(sig.value.Signature.Sig.empty());
  EXPECT_EQ(pv->LastSignState.Height, 0);
}

}  // namespace
}  // namespace zyx::vestragraph::privval
