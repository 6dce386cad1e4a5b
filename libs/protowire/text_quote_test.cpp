#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "libs/protowire/text.h"

namespace zyx::protowire {
namespace {

// The text form's quoting as first written, byte by byte: the reading the
// quoting writer must keep.
std::string OracleQuote(std::span<const uint8_t> bytes) {
  std::string out = "\"";
  for (const uint8_t c : bytes) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c > 0x7E) {
          out += '\\';
          out += static_cast<char>('0' + ((c >> 6) & 7));
          out += static_cast<char>('0' + ((c >> 3) & 7));
          out += static_cast<char>('0' + (c & 7));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::vector<uint8_t> TextBytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string Quoted(std::span<const uint8_t> bytes, std::string before = {}) {
  text_detail::Quote(before, bytes);
  return before;
}

TEST(TextQuote, Cases) {
  struct Case {
    std::string name;
    std::vector<uint8_t> in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty", {}, R"("")"},
      {"plain", TextBytes("abc XYZ ~"), R"("abc XYZ ~")"},
      {"short escapes", TextBytes("\n\r\t\"\\"), R"("\n\r\t\"\\")"},
      {"octal: controls, DEL and high bytes", {0x00, 0x1F, 0x7F, 0x80, 0xFF}, R"("\000\037\177\200\377")"},
      {"a JSON value", TextBytes("{\n  \"balance\": \"10\"\n}"), R"("{\n  \"balance\": \"10\"\n}")"},
      {"blank and tilde are the ends of the plain bytes", {0x20, 0x7E, 0x1F, 0x7F}, R"(" ~\037\177")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.in), c.want) << c.name;
  // Appended after what the text holds.
  EXPECT_EQ(Quoted(TextBytes("a\"b"), "value:"), R"(value:"a\"b")");
}

// Lengths about the writer's buffer: runs and escapes that fill it to the
// byte, one before and one after, and a run longer than the buffer.
TEST(TextQuote, FillsItsBufferAtEveryEdge) {
  for (size_t plain = 240; plain <= 520; ++plain) {
    for (const uint8_t esc : {uint8_t{'"'}, uint8_t{0x01}}) {
      std::vector<uint8_t> in(plain, 'x');
      in.push_back(esc);
      in.insert(in.end(), 3, 'y');
      const std::vector<uint8_t> escapes(plain / 3, esc);
      std::vector<uint8_t> dense = escapes;
      dense.insert(dense.end(), in.begin(), in.end());
      const std::vector<uint8_t>* const all[] = {&in, &escapes, &dense};
      for (const auto* v : all) {
        ASSERT_EQ(Quoted(*v), OracleQuote(*v)) << "plain " << plain << " escape " << int{esc};
      }
    }
  }
}

TEST(TextQuote, MatchesTheByteByByteReadingOnSeededInputs) {
  // ZYX_TEST_SEED replays a failure's seed.
  const char* given = std::getenv("ZYX_TEST_SEED");
  const uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::stoul(given)) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZYX_TEST_SEED replays it)");
  std::mt19937 rng(seed);
  const std::vector<uint8_t> specials = {'\n', '\r', '\t', '"', '\\', 0x00, 0x1F, 0x7F, 0x80, 0xC3, 0xFF};
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> in;
    const int pieces = static_cast<int>(rng() % 40);
    for (int p = 0; p < pieces; ++p) {
      switch (rng() % 4) {
        case 0: {  // a plain run, now and then longer than the buffer
          const size_t len = rng() % 8 == 0 ? rng() % 700 : rng() % 12;
          for (size_t i = 0; i < len; ++i) in.push_back(static_cast<uint8_t>(0x20 + rng() % 0x5F));
          break;
        }
        case 1: in.push_back(specials[rng() % specials.size()]); break;
        case 2: {  // escapes in a row, now and then more than the buffer holds
          const size_t len = rng() % 8 == 0 ? rng() % 200 : rng() % 6;
          for (size_t i = 0; i < len; ++i) in.push_back(specials[rng() % specials.size()]);
          break;
        }
        default: in.push_back(static_cast<uint8_t>(rng()));  // any byte
      }
    }
    ASSERT_EQ(Quoted(in, "k:"), "k:" + OracleQuote(in)) << "round " << round;
  }
}

}  // namespace
}  // namespace zyx::protowire
