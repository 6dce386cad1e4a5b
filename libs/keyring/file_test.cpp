/*
 * Checks the encrypted-file store through Open, then the errors of Open itself and the JSON form
 * of an item. Each store test works in a temporary directory of its own, where the fixture opens
 * stores with a chosen passphrase and counts the prompts. The token format is checked in both
 * directions against a separate implementation, which decrypts what the store wrote and writes
 * what the store must read. Damaged tokens, foreign headers and keys that are no file names have
 * to end in errors.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "libs/keyring/joseoracle/joseoracle.h"
#include "libs/keyring/jwe.h"
#include "libs/keyring/keyring.h"

namespace zyx::keyring {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky, so
// the result compares directly with 0700 or 0600.
mode_t Mode(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

Item MakeBinaryItem(std::string key, std::vector<uint8_t> data) {
  Item item;
  item.Key = std::move(key);
  item.Data = std::move(data);
  return item;
}

class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs and tests apart; what an earlier process with the same id
    // left behind is removed below.
    root_ = fs::temp_directory_path() / ("keyring-file-test-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Named but not created: the store has to make it, and Keys has to cope without it.
    dir_ = (root_ / "keyring-zyx").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  // Each call gives a new store over the same directory that has not asked for its passphrase yet,
  // so a test can write with one passphrase and read with another. prompts_ adds up over all of
  // them.
  KeyringPtr OpenStore(std::string pass = "correct horse") {
    Config cfg;
    cfg.AllowedBackends = {std::string(kFileBackend)};
    cfg.ServiceName = "zyx";
    cfg.FileDir = dir_;
    // The passphrase is captured by value because the function is called after OpenStore has
    // returned.
    cfg.FilePasswordFunc = [this, pass](std::string_view) -> errors::Result<std::string> {
      ++prompts_;
      return pass;
    };
    auto kr = Open(cfg);
    EXPECT_TRUE(kr.ok()) << kr.err;
    return kr.value;
  }

  fs::path root_;
  std::string dir_;
  int prompts_ = 0;
};

TEST_F(FileStoreTest, RoundTripLayoutAndModes) {
  auto kr = OpenStore();
  EXPECT_EQ(kr->Backend(), "file");
  // The explicit 8 keeps the NUL and 0xff after "secret", where a plain literal would end at the
  // NUL.
  Item item = MakeBinaryItem("alice.info", Bytes(std::string_view("secret\x00\xff", 8)));
  item.Label = "L";
  item.Description = "D";
  item.KeychainNotTrustApplication = true;
  ASSERT_FALSE(kr->Set(item));
  EXPECT_EQ(Mode(dir_), 0700u);
  EXPECT_EQ(Mode(dir_ + "/alice.info"), 0600u);
  auto got = kr->Get("alice.info");
  ASSERT_TRUE(got.ok()) << got.err;
  EXPECT_EQ(*got, item);
  EXPECT_EQ(prompts_, 1);  // asked once for the life of the opened store

  // Replacing keeps one file.
  item.Data = Bytes("second");
  ASSERT_FALSE(kr->Set(item));
  EXPECT_EQ(kr->Get("alice.info")->Data, Bytes("second"));
  auto keys = kr->Keys();
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(*keys, std::vector<std::string>{"alice.info"});

  ASSERT_FALSE(kr->Remove("alice.info"));
  EXPECT_FALSE(fs::exists(dir_ + "/alice.info"));
  EXPECT_TRUE(kr->Remove("alice.info").Is(ErrKeyNotFound()));
}

TEST_F(FileStoreTest, FormatIsJweReadableByAnIndependentDecoder) {
  auto kr = OpenStore("pass phrase 1");
  ASSERT_FALSE(kr->Set(MakeBinaryItem("k.info", Bytes("hello"))));
  std::string token = ReadFile(dir_ + "/k.info");
  auto dec = testing::OracleDecrypt(token, "pass phrase 1");
  ASSERT_TRUE(dec.has_value()) << token;
  EXPECT_EQ(dec->header["alg"], "PBES2-HS256+A128KW");
  EXPECT_EQ(dec->header["enc"], "A256GCM");
  ASSERT_TRUE(dec->header.contains("created"));
  EXPECT_TRUE(dec->header["created"].is_string());
  // Just positive, so the iteration count can change without breaking the test.
  EXPECT_GT(dec->header["p2c"].get<int>(), 0);
  auto plain = testsupport::Json::parse(dec->plaintext);
  // The stored bytes "hello" must come out as padded base64, and fields that were not set must be
  // present with empty or false values.
  EXPECT_EQ(plain, testsupport::Json::parse(R"({"Key":"k.info","Data":"aGVsbG8=","Label":"","Description":"",
      "KeychainNotTrustApplication":false,"KeychainNotSynchronizable":false})"));
  // Shows that the decoder really depends on the passphrase, so its success above means something.
  EXPECT_FALSE(testing::OracleDecrypt(token, "pass phrase 2").has_value());
}

TEST_F(FileStoreTest, ReadsTokensMadeIndependently) {
  // The "created" text is not in the RFC 3339 form that Set writes, and the item must still be
  // readable.
  std::string header = R"({"alg":"PBES2-HS256+A128KW","created":"2020-01-02 03:04:05","enc":"A256GCM",)"
                       R"("p2c":1000,"p2s":"c2FsdHNhbHRzYWx0c2FsdA"})";
  std::string plain = R"({"Key":"x.info","Data":"AQID","Label":"lab","Description":"",)"
                      R"("KeychainNotTrustApplication":false,"KeychainNotSynchronizable":true})";
  // The file is in place before any store is opened, so nothing but the token's own content can
  // help in reading it.
  fs::create_directories(dir_);
  std::ofstream(dir_ + "/x.info") << testing::OracleEncrypt(header, plain, "oracle pass");
  auto kr = OpenStore("oracle pass");
  auto got = kr->Get("x.info");
  ASSERT_TRUE(got.ok()) << got.err;
  Item want = MakeBinaryItem("x.info", {1, 2, 3});
  want.Label = "lab";
  want.KeychainNotSynchronizable = true;
  EXPECT_EQ(*got, want);
}

TEST_F(FileStoreTest, WrongPassphraseAndDamagedFilesAreErrors) {
  ASSERT_FALSE(OpenStore("right one")->Set(MakeBinaryItem("a.info", Bytes("x"))));
  auto wrong = OpenStore("wrong one")->Get("a.info");
  ASSERT_TRUE(wrong.err);
  // The error text carries the file path in front, and Is still has to find the cause below it.
  EXPECT_TRUE(wrong.err.Is(jwe::ErrDecrypt())) << wrong.err;

  std::string token = ReadFile(dir_ + "/a.info");
  // In order: nothing at all, no dots, a tag cut short by three characters, a sixth part, five
  // parts of junk, and a well-formed token whose tag is replaced. A compact token has exactly five
  // parts.
  std::vector<std::string> damaged = {
      "",           "garbage",   token.substr(0, token.size() - 3),
      token + ".x", "a.b.c.d.e", token.substr(0, token.rfind('.')) + ".AAAAAAAAAAAAAAAAAAAAAA",  // wrong tag
  };
  for (const auto& d : damaged) {
    std::ofstream(dir_ + "/a.info", std::ios::trunc) << d;
    // A new store each time, with the right passphrase, so the damage is the only thing wrong.
    auto r = OpenStore("right one")->Get("a.info");
    EXPECT_TRUE(r.err) << d;
  }
}

TEST_F(FileStoreTest, RefusesHeadersOutsideTheFormat) {
  // Each header departs from the format in one place: the key algorithm, the content cipher, an
  // iteration count of zero, an empty salt.
  struct Case {
    std::string header;
  } cases[] = {
      {R"({"alg":"PBES2-HS512+A256KW","enc":"A256GCM","p2c":1000,"p2s":"c2FsdHNhbHRzYWx0c2FsdA"})"},
      {R"({"alg":"PBES2-HS256+A128KW","enc":"A128GCM","p2c":1000,"p2s":"c2FsdHNhbHRzYWx0c2FsdA"})"},
      {R"({"alg":"PBES2-HS256+A128KW","enc":"A256GCM","p2c":0,"p2s":"c2FsdHNhbHRzYWx0c2FsdA"})"},
      {R"({"alg":"PBES2-HS256+A128KW","enc":"A256GCM","p2c":1000,"p2s":""})"},
  };
  for (const auto& c : cases) {
    auto token = testing::OracleEncrypt(
        R"({"alg":"PBES2-HS256+A128KW","enc":"A256GCM","p2c":1,"p2s":"c2FsdHNhbHRzYWx0c2FsdA"})", "{}", "p");
    // Same body under another header: refused for the header alone.
    auto body = token.substr(token.find('.'));
    // The body was cut at the first dot and still begins with it, so header and body join into
    // five parts again.
    auto bad = testing::B64UrlEncode(std::vector<uint8_t>(c.header.begin(), c.header.end())) + body;
    EXPECT_TRUE(jwe::Decrypt(bad, "p").err) << c.header;
  }
}

TEST_F(FileStoreTest, KeysListEveryFileAndNeedNoPassphrase) {
  auto kr = OpenStore();
  auto empty = kr->Keys();  // the directory does not exist yet
  ASSERT_TRUE(empty.ok()) << empty.err;
  EXPECT_TRUE(empty->empty());
  fs::create_directories(dir_ + "/subdir");
  // Neither file holds a token. Both must be listed all the same, as Keys goes by names and does
  // not open the files; only the directory is left out.
  std::ofstream(dir_ + "/keyhash") << "x";
  std::ofstream(dir_ + "/other") << "y";
  auto keys = kr->Keys();
  ASSERT_TRUE(keys.ok());
  std::sort(keys->begin(), keys->end());
  EXPECT_EQ(*keys, (std::vector<std::string>{"keyhash", "other"}));
  // Listing must not prompt, and neither must the removal that follows.
  EXPECT_EQ(prompts_, 0);
  EXPECT_FALSE(kr->Remove("other"));
  EXPECT_EQ(prompts_, 0);
}

TEST_F(FileStoreTest, KeysNeverLeaveTheDirectory) {
  auto kr = OpenStore();
  // The length 5 keeps the NUL inside the third key. Set reports such keys with an error of its
  // own, while Get and Remove answer as for a key that does not exist.
  for (std::string key : std::vector<std::string>{"../escape", "a/b", std::string("nul\0x", 5), "", ".", ".."}) {
    EXPECT_TRUE(kr->Set(MakeBinaryItem(key, Bytes("x")))) << key;
    EXPECT_TRUE(kr->Get(key).err.Is(ErrKeyNotFound())) << key;
    EXPECT_TRUE(kr->Remove(key).Is(ErrKeyNotFound())) << key;
  }
  // From dir_, "../escape" would lead to this very path in root_.
  EXPECT_FALSE(fs::exists(root_ / "escape"));
  // Names with leading dashes or blanks are ordinary file names.
  EXPECT_FALSE(kr->Set(MakeBinaryItem("-rf .info", Bytes("x"))));
  EXPECT_TRUE(kr->Get("-rf .info").ok());
}

TEST_F(FileStoreTest, PromptFailureIsReturnedAndAskedAgain) {
  Config cfg;
  cfg.AllowedBackends = {"file"};
  cfg.FileDir = dir_;
  int calls = 0;
  cfg.FilePasswordFunc = [&](std::string_view) -> errors::Result<std::string> {
    // Fails on the first call only, so the same store can be tried again.
    if (++calls == 1) return errors::Error::New("too many failed passphrase attempts");
    return std::string("pw");
  };
  auto kr = Open(cfg);
  ASSERT_TRUE(kr.ok());
  // Opening went well without a prompt; the failure comes with the first call that needs the
  // passphrase, its text unchanged and no file written.
  auto err = kr.value->Set(MakeBinaryItem("a", Bytes("x")));
  EXPECT_EQ(err.Text(), "too many failed passphrase attempts");
  EXPECT_FALSE(fs::exists(dir_ + "/a"));
  EXPECT_FALSE(kr.value->Set(MakeBinaryItem("a", Bytes("x"))));
  // One failed and one successful prompt: the failure was not remembered.
  EXPECT_EQ(calls, 2);
}

TEST(OpenTest, UnknownBackendsAndNoneAvailable) {
  Config cfg;
  cfg.AllowedBackends = {"memory"};
  // An unknown name is reported as such and is not treated as a store that happens to be
  // unavailable.
  EXPECT_EQ(Open(cfg).err.Text(), "unknown keyring backend type \"memory\"");
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  // Both stores need the session bus, and the address set above leads to no socket, so each is
  // passed over and Open ends with its general error.
  cfg.AllowedBackends = {"kwallet", "secret-service"};
  auto r = Open(cfg);
  EXPECT_TRUE(r.err.Is(ErrNoAvailImpl()));
  EXPECT_EQ(r.err.Text(), "Specified keyring backend not available");
}

TEST(ItemTest, JsonRoundTripAndBadInput) {
  // The quote in the key needs JSON escaping, and the bytes 0 and 255 can only travel encoded.
  Item item = MakeBinaryItem("k\"<", {0, 1, 255});
  item.Label = "l";
  item.Description = "d";
  item.KeychainNotSynchronizable = true;
  auto back = UnmarshalItem(MarshalItem(item));
  ASSERT_TRUE(back.ok()) << back.err;
  EXPECT_EQ(*back, item);
  // In order: empty text, an array for the object, a number as key, data that is not base64, a
  // string for a boolean, and 100000 open brackets, which must give an error and not exhaust the
  // stack.
  for (std::string bad : std::vector<std::string>{"", "[]", "{\"Key\":1}", "{\"Data\":\"!!\"}",
                                                  "{\"KeychainNotSynchronizable\":\"x\"}", std::string(100000, '[')}) {
    // Cut to 20 characters so that the bracket case does not flood the failure message.
    EXPECT_TRUE(UnmarshalItem(bad).err) << bad.substr(0, 20);
  }
}

}  // namespace
}  // namespace zyx::keyring
