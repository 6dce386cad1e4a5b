#include "libs/crypto/armor/armor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/encoding/base64.h"

namespace zyx::crypto::armor {
namespace {

std::vector<uint8_t> Seq(size_t n, uint8_t start = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(start + i * 7);
  return v;
}

std::string B64(const std::vector<uint8_t>& v) { return encoding::Base64::Std().Encode(v); }

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
  return s;
}

TEST(ArmorWriter, LayoutByteForByte) {
  // No data: two empty lines before the checksum of nothing (0xB704CE).
  EXPECT_EQ(EncodeArmor("T", {{"k", "v"}}, {}), "-----BEGIN T-----\nk: v\n\n\n=twTO\n-----END T-----");
  EXPECT_EQ(EncodeArmor("T", {}, {}), "-----BEGIN T-----\n\n\n=twTO\n-----END T-----");

  // 48 bytes are exactly one 64-character line.
  auto d48 = Seq(48);
  std::string t48 = EncodeArmor("CORVANE PRIVATE KEY", {{"kdf", "bcrypt"}, {"salt", "A1"}}, d48);
  std::string b48 = B64(d48);
  ASSERT_EQ(b48.size(), 64u);
  std::string head = "-----BEGIN CORVANE PRIVATE KEY-----\nkdf: bcrypt\nsalt: A1\n\n";
  ASSERT_EQ(t48.substr(0, head.size()), head);
  std::string rest = t48.substr(head.size());
  ASSERT_EQ(rest.size(), 64u + 1 + 5 + 1 + 33);
  EXPECT_EQ(rest.substr(0, 65), b48 + "\n");
  EXPECT_EQ(rest[65], '=');
  EXPECT_EQ(rest.substr(70), "\n-----END CORVANE PRIVATE KEY-----");

  // 49 bytes: a full line and a line of 4 characters ending in "==".
  auto d49 = Seq(49);
  std::string t49 = EncodeArmor("T", {}, d49);
  std::string b49 = B64(d49);
  std::string body = t49.substr(std::string("-----BEGIN T-----\n\n").size());
  EXPECT_EQ(body.substr(0, 70), b49.substr(0, 64) + "\n" + b49.substr(64) + "\n");
  EXPECT_EQ(b49.substr(64).size(), 4u);
  EXPECT_EQ(b49.substr(66), "==");
  EXPECT_EQ(t49.back(), '-');

  // Written in pieces through the streaming writer: the same text.
  std::string streamed;
  auto w = Encode(
      [&](std::string_view s) {
        streamed += s;
        return errors::Error();
      },
      "T", {});
  ASSERT_FALSE(w.err);
  for (size_t i = 0; i < d49.size(); i += 5) {
    auto part = std::span<const uint8_t>(d49).subspan(i, std::min<size_t>(5, d49.size() - i));
    ASSERT_EQ(w.value->Write(part).value, part.size());
  }
  ASSERT_FALSE(w.value->Close());
  EXPECT_EQ(streamed, t49);
}

TEST(ArmorWriter, OutputFailureStopsAndIsFatalForWholeText) {
  int calls = 0;
  auto broken = errors::Error::New("disk full");
  auto w = Encode(
      [&](std::string_view) {
        ++calls;
        return broken;
      },
      "T", {});
  EXPECT_TRUE(w.err.Is(broken));
  EXPECT_EQ(calls, 1);
}

struct ReadCase {
  std::string name;
  std::string text;
  std::string error;  // "" = decodes to want_*
  std::string want_type = "CORVANE PRIVATE KEY";
  Headers want_headers = {};
  std::vector<uint8_t> want_data = {};
};

TEST(ArmorReader, Table) {
  const Headers headers = {{"kdf", "bcrypt"}, {"salt", "0011AABB"}, {"type", "secp256k1"}};
  const auto data = Seq(49);
  const std::string good = EncodeArmor("CORVANE PRIVATE KEY", headers, data);
  const std::string other = EncodeArmor("OTHER", {}, Seq(10, 3));
  const std::string corrupt = ArmorCorrupt().Text();
  ASSERT_EQ(corrupt, "openpgp: invalid data: armor invalid");

  // Pieces of the good text.
  const std::string begin = "-----BEGIN CORVANE PRIVATE KEY-----\n";
  const size_t body_at = good.find("\n\n") + 2;
  const std::string header_part = good.substr(begin.size(), body_at - begin.size());
  const std::string body_part = good.substr(body_at);  // base64 lines, checksum, END
  const size_t sum_at = good.find("\n=") + 1;
  const std::string base64_lines = good.substr(body_at, sum_at - body_at);  // ends with "\n"
  const std::string sum_line = good.substr(sum_at, 5);

  // A 72-byte payload is one 96-character body line.
  const auto d72 = Seq(72);
  const std::string t72 = EncodeArmor("T", {}, d72);
  const std::string line96 = B64(d72);
  const std::string sum72 = t72.substr(t72.find("\n=") + 1, 5);
  const std::string long_value(150, 'v');

  std::vector<ReadCase> cases = {
      {"plain", good, ""},
      {"final line feed", good + "\n", ""},
      {"CRLF", ReplaceAll(good, "\n", "\r\n"), ""},
      {"CRLF and final CRLF", ReplaceAll(good, "\n", "\r\n") + "\r\n", ""},
      {"leading text", "Some words first\n\nmore -----BEGIN text\n" + good, ""},
      {"second block ignored", good + "\n" + other, ""},
      {"blanks around BEGIN", "   " + begin.substr(0, begin.size() - 1) + " \t\n" + header_part + body_part, ""},
      {"BEGIN tail not compared", "-----BEGIN CORVANE PRIVATE KEYxxxxx\n" + header_part + body_part, ""},
      {"END type not compared", good.substr(0, good.rfind("-----END ")) + "-----END SOMETHING ELSE", ""},
      {"END line alone", good.substr(0, good.rfind("-----END ")) + "-----END ", ""},
      {"missing empty line", "-----BEGIN T-----\n" + body_part, "EOF"},
      {"missing empty line, later block found",
       "-----BEGIN T-----\n" + body_part + "\n" + other,
       "",
       "OTHER",
       {},
       Seq(10, 3)},
      {"header colon without blank", "-----BEGIN T-----\nkdf:bcrypt\n\n" + body_part, "EOF"},
      {"no BEGIN line", "hello\nworld\n", "EOF"},
      {"empty text", "", "EOF"},
      {"ends among headers", begin + "kdf: bcrypt\n", "EOF"},
      {"BEGIN line longer than the buffer",
       "-----BEGIN " + std::string(95, 'X') + "-----\n" + header_part + body_part + "\n", "EOF"},
      {"96-character body line", t72, "", "T", {}, d72},
      {"97-character body line", "-----BEGIN T-----\n\n" + line96 + "A\n" + sum72 + "\n-----END T-----", corrupt},
      {"96 characters plus CRLF fit", ReplaceAll(t72, "\n", "\r\n"), "", "T", {}, d72},
      {"body line in pieces", "-----BEGIN T-----\n\n" + std::string(200, 'A') + "\n=AAAA\n-----END T-----", corrupt},
      {"tampered body", begin + header_part + ReplaceAll(body_part, base64_lines.substr(0, 4), "AAAA"), corrupt},
      {"tampered checksum",
       begin + header_part + base64_lines + "=" + (sum_line[1] == 'A' ? "B" : "A") + sum_line.substr(2) +
           "\n-----END CORVANE PRIVATE KEY-----",
       corrupt},
      {"no END after checksum", begin + header_part + base64_lines + sum_line + "\nnot the end\n", corrupt},
      {"text ends after checksum", begin + header_part + base64_lines + sum_line, corrupt},
      {"ends after body, no checksum", begin + header_part + base64_lines, corrupt},
      {"ends inside a base64 group", begin + header_part + base64_lines.substr(0, 10), "unexpected EOF"},
      {"END where checksum due", begin + header_part + base64_lines + "-----END CORVANE PRIVATE KEY-----",
       "illegal base64 data at input byte "},
      {"checksum line with a trailing blank", begin + header_part + base64_lines + sum_line + " \n-----END X-----",
       "illegal base64 data at input byte "},
      {"illegal character in body", begin + header_part + "AB$D\n" + base64_lines + sum_line + "\n-----END X-----",
       "illegal base64 data at input byte "},
      {"illegal character in checksum", begin + header_part + base64_lines + "=AB!D\n-----END X-----",
       "illegal base64 data at input byte "},
  };
  // Header parsing.
  cases.push_back(
      {"header values",
       "-----BEGIN T-----\na: b: c\nlong: " + long_value + "\nx: 1\nx: 2\n\n" + EncodeArmor("T", {}, {}).substr(19),
       "",
       "T",
       {{"a", "b: c"}, {"long", long_value}, {"x", "2"}},
       {}});
  cases.push_back({"header with blanks longer than the buffer",
                   "-----BEGIN T-----\nk: " + std::string(60, 'a') + " " + std::string(60, 'b') + "\n\n" +
                       EncodeArmor("T", {}, {}).substr(19),
                   "",
                   "T",
                   {{"k", std::string(60, 'a') + " " + std::string(60, 'b')}},
                   {}});

  // The 100-byte line buffer at its edge: a BEGIN line of 99 characters
  // fits with "\n", one of 98 with "\r\n"; one more character and it comes in
  // pieces and is never found.
  auto begin_of = [&](size_t line_len, const std::string& eol) {
    std::string type(line_len - 16, 'T');
    return ReadCase{"BEGIN line of " + std::to_string(line_len) + (eol == "\n" ? " + LF" : " + CRLF"),
                    "-----BEGIN " + type + "-----" + eol + eol + EncodeArmor("T", {}, {}).substr(19), "", type};
  };
  cases.push_back(begin_of(99, "\n"));
  cases.push_back(begin_of(98, "\r\n"));
  for (auto c : {begin_of(100, "\n"), begin_of(99, "\r\n")}) {
    c.error = "EOF";
    cases.push_back(c);
  }

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error.empty() && c.want_type == "CORVANE PRIVATE KEY" && c.want_data.empty()) {
      c.want_headers = headers;
      c.want_data = data;
    }
    auto r = DecodeArmor(c.text);
    if (c.error.empty()) {
      ASSERT_FALSE(r.err) << r.err;
      EXPECT_EQ(r->block_type, c.want_type);
      EXPECT_EQ(r->headers, c.want_headers);
      EXPECT_EQ(r->data, c.want_data);
    } else {
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err.Text().substr(0, c.error.size()), c.error);
      if (c.error == corrupt) {
        EXPECT_TRUE(r.err.Is(ArmorCorrupt()));
      }
      EXPECT_TRUE(r->block_type.empty());
      EXPECT_TRUE(r->headers.empty());
      EXPECT_TRUE(r->data.empty());
    }
  }
}

TEST(ArmorReader, EmptyDataRoundTripAndStreamingBody) {
  auto empty = DecodeArmor(EncodeArmor("T", {{"k", "v"}}, {}));
  ASSERT_FALSE(empty.err);
  EXPECT_EQ(empty->block_type, "T");
  EXPECT_EQ(empty->headers, (Headers{{"k", "v"}}));
  EXPECT_TRUE(empty->data.empty());

  const auto data = Seq(300);
  const std::string text = EncodeArmor("T", {}, data);
  auto block = Decode(text);
  ASSERT_FALSE(block.err);
  std::vector<uint8_t> got;
  uint8_t buf[7];
  while (true) {
    auto r = block->body.Read(buf);
    got.insert(got.end(), buf, buf + r.value);
    if (r.err) {
      EXPECT_TRUE(r.err.Is(ErrEOF()));
      break;
    }
  }
  EXPECT_EQ(got, data);
}

}  // namespace
}  // namespace zyx::crypto::armor
