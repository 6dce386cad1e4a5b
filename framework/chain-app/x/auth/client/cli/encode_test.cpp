/*
 * Runs the encode and decode commands end to end and checks that each undoes the other. A fixture
 * writes one signed transaction to a temporary file, and the tests compare what the commands print
 * with that document and with wire bytes computed directly. Failure cases also check that nothing
 * was printed. The output format lives in the global registry, so the fixture resets it around
 * each test.
 */
#include "framework/chain-app/x/auth/client/cli/encode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "framework/chain-app/x/auth/client/cli/decode.h"
#include "framework/chain-app/x/auth/client/cli/wire_test_util.h"
#include "libs/encoding/base64.h"
#include "libs/encoding/hex.h"

namespace zyx::sdk::auth::client::cli {
namespace {

namespace zcli = ::zyx::cli;
using namespace wiretest;  // NOLINT

// Holds the same transaction in three forms: the record, its JSON text and a file with that text.
// Tests can therefore feed one form in and compare the result with another.
class EncodeDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zcli::Config().Reset();
    appnode::RegisterForTests();
    tx_ = SignedTx();
    doc_ = Document(tx_);
    // The process id keeps test processes that run at the same time from overwriting or removing
    // each other's file.
    path_ = ::testing::TempDir() + "encode_test_" + std::to_string(::getpid()) + ".json";
    std::ofstream(path_) << doc_;
    // Must follow the Reset above, which would otherwise discard it. Tests of the text form
    // override it later.
    zcli::Config().Set("output", "json");
  }
  void TearDown() override {
    std::remove(path_.c_str());
    zcli::Config().Reset();
  }

  // The base64 text `encode` printed as a JSON string.
  static std::string Unquote(const std::string& out) {
    // The shortest valid printout is two quotes and a newline, three characters, which stands for
    // an empty string.
    EXPECT_GE(out.size(), 3u);
    EXPECT_EQ(out.front(), '"');
    EXPECT_EQ(out.substr(out.size() - 2), "\"\n");
    // Drops one character in front and two at the end: "QUI=" in quotes plus a newline is 7
    // characters, and substr(1, 4) leaves QUI=. The size test keeps the subtraction from wrapping
    // around on short output, since EXPECT does not stop the function.
    return out.size() >= 3 ? out.substr(1, out.size() - 3) : "";
  }

  authtypes::StdTx tx_;
  std::string doc_;
  std::string path_;
};

TEST_F(EncodeDecodeTest, EncodeThenDecodeGivesTheDocumentBack) {
  auto enc = RunTx({"encode", path_});
  ASSERT_FALSE(enc.err) << enc.err.Text();
  const std::string b64 = Unquote(enc.out);
  // Compared with independently built wire bytes, so a mistake that encode and decode share would
  // not go unnoticed.
  EXPECT_EQ(encoding::Base64::Std().Decode(b64).value, WireBytes(tx_));

  auto dec = RunTx({"decode", b64});
  ASSERT_FALSE(dec.err) << dec.err.Text();
  EXPECT_EQ(dec.out, doc_ + "\n");

  // --indent lays the same document out with two blanks.
  auto indented = RunTx({"decode", b64, "--indent"});
  ASSERT_FALSE(indented.err) << indented.err.Text();
  EXPECT_EQ(indented.out, errors::Must(amino::json::MarshalJSONIndent(*appnode::TestCodec(), tx_, "", "  ")) + "\n");

  // The same bytes in hexadecimal, either case, with --hex or -x.
  const std::string hex = encoding::HexEncode(WireBytes(tx_));
  const std::string upper = encoding::HexEncodeUpper(WireBytes(tx_));
  // The flag is tried after the argument in long and short form, and before it with an explicit
  // value.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"decode", hex, "--hex"}, {"decode", upper, "-x"}, {"decode", "--hex=true", upper}}) {
    auto r = RunTx(args);
    ASSERT_FALSE(r.err) << args[1] << ": " << r.err.Text();
    EXPECT_EQ(r.out, doc_ + "\n");
  }
}

TEST_F(EncodeDecodeTest, EncodeReadsStandardInputAndPrintsText) {
  auto in = RunTx({"encode", "-"}, doc_);
  ASSERT_FALSE(in.err) << in.err.Text();
  const std::string b64 = Unquote(in.out);
  EXPECT_EQ(b64, encoding::Base64::Std().Encode(WireBytes(tx_)));

  // The text output is the bare scalar.
  zcli::Config().Set("output", "text");
  auto text = RunTx({"encode", path_});
  ASSERT_FALSE(text.err) << text.err.Text();
  // Only the start is compared, up to the first newline, so further line ends after the scalar are
  // accepted.
  EXPECT_EQ(text.out.substr(0, b64.size() + 1), b64 + "\n") << text.out;
  EXPECT_EQ(text.out.find('"'), std::string::npos) << text.out;
}

TEST_F(EncodeDecodeTest, EncodeFailures) {
  auto missing = RunTx({"encode", path_ + ".missing"});
  ASSERT_TRUE(missing.err);
  EXPECT_NE(missing.err.Text().find(".missing"), std::string::npos) << missing.err.Text();
  // An empty input, a truncated one, and well-formed JSON whose type is not a transaction.
  for (const std::string doc : {"", "{", R"({"type":"halden-sdk/Account","value":{}})"}) {
    auto r = RunTx({"encode", "-"}, doc);
    EXPECT_TRUE(r.err) << doc;
    EXPECT_TRUE(r.out.empty()) << doc;
  }
  EXPECT_TRUE(RunTx({"encode"}).err);
  EXPECT_TRUE(RunTx({"encode", path_, path_}).err);
}

TEST_F(EncodeDecodeTest, DecodeRefusesBadText) {
  // A memo that leaves the wire bytes a length base64 must pad.
  std::string memo = "m";
  while (WireBytes(SignedTx(memo)).size() % 3 == 0) memo += "m";
  // Base64 pads when the length is no multiple of 3, which the loop above ensures. 299 bytes, for
  // example, leave 2 over and give 400 characters ending in one '='.
  const std::string b64 = encoding::Base64::Std().Encode(WireBytes(SignedTx(memo)));
  ASSERT_EQ(b64.back(), '=');
  std::string unpadded = b64;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();

  struct Case {
    std::vector<std::string> args;
    // For the unpadded case the expected offset is the start of the incomplete group of four: 399
    // characters, masked with ~3, give 396.
    std::string want;  // empty: any error
  } cases[] = {
      {{"decode", unpadded}, "illegal base64 data at input byte " + std::to_string(unpadded.size() & ~size_t{3})},
      {{"decode", "not base64!"}, ""},
      // Base64 of the hexadecimal text is no hexadecimal.
      {{"decode", b64, "--hex"}, ""},
      {{"decode", "abc", "--hex"}, "encoding/hex: odd length hex string"},
      {{"decode", "0g", "-x"}, "encoding/hex: invalid byte: U+0067 'g'"},
      // Well-formed text of bytes that are no transaction.
      {{"decode", encoding::Base64::Std().Encode(std::vector<uint8_t>{0x05, 0x01, 0x02})}, ""},
      {{"decode", ""}, ""},
      {{"decode"}, ""},
  };
  for (const auto& c : cases) {
    auto r = RunTx(c.args);
    // Fatal, because the checks after it read the error's text.
    ASSERT_TRUE(r.err) << c.args.back();
    if (!c.want.empty()) {
      EXPECT_EQ(r.err.Text(), c.want) << c.args.back();
    }
    EXPECT_TRUE(r.out.empty()) << c.args.back();
  }
}

TEST_F(EncodeDecodeTest, DecodePrintsYAMLForText) {
  zcli::Config().Set("output", "text");
  auto r = RunTx({"decode", encoding::Base64::Std().Encode(WireBytes(tx_))});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_NE(r.out.front(), '{') << r.out;
  EXPECT_NE(r.out.find("wire memo"), std::string::npos) << r.out;
  // The record's own keys: each message in its registered form, the gas a
  // plain number, each signature its YAML document as one text.
  EXPECT_EQ(r.out.rfind("msg:\n- type: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nfee:\n  amount: []\n  gas: 200000\nsignatures:\n- |\n  pubkey: "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n  signature: "), std::string::npos) << r.out;
  // 17 is the length of the expected ending: 15 characters of memo line and two newlines.
  EXPECT_EQ(r.out.substr(r.out.size() - 17), "memo: wire memo\n\n") << r.out;
}

}  // namespace
}  // namespace zyx::sdk::auth::client::cli
