// The grammar of the query language as a backtracking PEG parser that
// records tokens the way the rest of the package reads them.
//
// The parser works on the query text wrapped in double quotes, as code
// points. Rules record their tokens when they complete, after the tokens of
// the rules they used; a failed alternative drops what it recorded. Every
// recorded token also competes for "furthest token", which names the place
// of a parse error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::pubsub::query::detail {

enum class Rule : uint8_t {
  kUnknown = 0,
  kE,
  kCondition,
  kTag,
  kValue,
  kNumber,
  kDigit,
  kTime,
  kDate,
  kYear,
  kMonth,
  kDay,
  kAnd,
  kEqual,
  kContains,
  kExists,
  kLe,
  kGe,
  kL,
  kG,
  kPegText,
};

// The name of a rule as parse errors print it.
std::string_view RuleName(Rule r);

struct Token {
  Rule rule = Rule::kUnknown;
  uint32_t begin = 0;  // code point positions in the wrapped text
  uint32_t end = 0;    // exclusive
};

struct Parsed {
  std::u32string wrapped;  // '"' + query + '"'
  std::vector<Token> tokens;

  // The UTF-8 text of a token.
  std::string Text(const Token& t) const;
};

// Parses `query`; on failure the error is the parse error text.
errors::Result<Parsed> Parse(std::string_view query);

// UTF-8 to code points (an invalid byte becomes U+FFFD) and back.
std::u32string DecodeUTF8(std::string_view s);
std::string EncodeUTF8(std::u32string_view s);

}  // namespace zyx::pubsub::query::detail
