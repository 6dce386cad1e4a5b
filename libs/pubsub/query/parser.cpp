/*
 * Recognizes a query by recursive descent with backtracking over code points. Parse wraps the
 * decoded text in double quotes, which the top rule E consumes as a frame, and then either hands
 * out the recorded tokens or builds an error from the furthest token reached. A failed rule is
 * rewound, by itself or by its caller, in both position and token count, so the list holds only
 * what the accepted parse used. Inner rules record their tokens before the outer ones, and offsets
 * refer to the wrapped text, where the query's first character is at 1.
 */
#include "libs/pubsub/query/parser.h"

#include <array>

#include "libs/format/format.h"
#include "libs/utf8/utf8.h"

namespace zyx::pubsub::query::detail {

namespace {

constexpr char32_t kEnd = 0xFFFFFFFF;  // the end marker: matches nothing

class Parser {
 public:
  explicit Parser(std::u32string wrapped) : buf_(std::move(wrapped)) {}

  bool Parse() { return E(); }
  std::vector<Token>& Tokens() { return tokens_; }
  const Token& Furthest() const { return furthest_; }
  const std::u32string& Buffer() const { return buf_; }

 private:
  struct Mark {
    uint32_t pos;
    size_t ntokens;
  };

  char32_t Peek() const { return pos_ < buf_.size() ? buf_[pos_] : kEnd; }
  Mark Save() const { return {pos_, tokens_.size()}; }
  // Tokens are only appended, so cutting back to the count undoes a failed attempt. furthest_ is
  // left alone, which lets an error point at text that was read and then given up.
  void Restore(Mark m) {
    pos_ = m.pos;
    tokens_.resize(m.ntokens);
  }
  // Fails a rule: back to where it started, its tokens dropped.
  bool Fail(Mark m) {
    Restore(m);
    return false;
  }

  void Add(Rule r, uint32_t begin, uint32_t end) {
    tokens_.push_back({r, begin, end});
    // Only a token reaching strictly further replaces the current one, so
    // among tokens ending at the same place the first recorded wins.
    if (end > begin && end > furthest_.end) furthest_ = {r, begin, end};
  }

  bool Char(char32_t c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  bool Range(char32_t lo, char32_t hi) {
    const char32_t c = Peek();
    if (c == kEnd || c < lo || c > hi) return false;
    ++pos_;
    return true;
  }
  // A literal whose upper-case letters match in either case (keywords).
  bool Literal(std::string_view lit) {
    const Mark m = Save();
    for (char ch : lit) {
      const char32_t c = Peek();
      const bool letter = ch >= 'A' && ch <= 'Z';
      if (c == static_cast<char32_t>(ch) || (letter && c == static_cast<char32_t>(ch - 'A' + 'a'))) {
        ++pos_;
      } else {
        return Fail(m);
      }
    }
    return true;
  }
  void Spaces() {
    while (Char(U' ')) {
    }
  }
  bool Spaces1() {
    if (!Char(U' ')) return false;
    Spaces();
    return true;
  }

  // e <- '"' condition (SP+ and SP+ condition)* '"' END
  bool E() {
    const Mark m = Save();
    if (!Char(U'"') || !Condition()) return Fail(m);
    for (;;) {
      // Each repetition is taken whole or undone whole. In "a = 1 AND" the position returns to
      // just after the 1, and the closing quote is not there, so the text is refused; a trailing
      // blank fails the same way. Looping instead of recursing keeps the stack flat for long
      // queries.
      const Mark rep = Save();
      if (Spaces1() && And() && Spaces1() && Condition()) continue;
      Restore(rep);
      break;
    }
    // A double quote inside the text cannot close the frame early: another character would still
    // follow it.
    if (!Char(U'"') || Peek() != kEnd) return Fail(m);
    Add(Rule::kE, m.pos, pos_);
    return true;
  }

  bool Condition() {
    const Mark m = Save();
    if (!Tag()) return Fail(m);
    Spaces();
    const Mark alt = Save();
    // Puts the position back after the tag and its blanks, so the tag is read once. The operator
    // token of a failed alternative is dropped too.
    auto attempt = [&](auto&& seq) {
      if (seq()) return true;
      Restore(alt);
      return false;
    };
    // The first alternative whose operator and operand both read wins. Only "=" takes either a
    // quoted value or an operand; the other comparisons refuse quotes and CONTAINS needs them.
    const bool ok =
        attempt([&] { return Op(U"<=", Rule::kLe) && (Spaces(), Operand()); }) ||
        attempt([&] { return Op(U">=", Rule::kGe) && (Spaces(), Operand()); }) ||
        attempt([&] { return Op(U"<", Rule::kL) && (Spaces(), Operand()); }) ||
        attempt([&] { return Op(U"=", Rule::kEqual) && (Spaces(), Value() || Operand()); }) ||
        attempt([&] { return Op(U">", Rule::kG) && (Spaces(), Operand()); }) ||
        attempt([&] { return Keyword("EXISTS", Rule::kExists); }) ||
        attempt([&] { return Keyword("CONTAINS", Rule::kContains) && (Spaces(), Value()); });
    if (!ok) return Fail(m);
    Add(Rule::kCondition, m.pos, pos_);
    return true;
  }

  bool Op(std::u32string_view op, Rule r) {
    const uint32_t begin = pos_;
    for (char32_t c : op) {
      if (!Char(c)) {
        pos_ = begin;
        return false;
      }
    }
    Add(r, begin, pos_);
    return true;
  }
  bool Keyword(std::string_view word, Rule r) {
    const uint32_t begin = pos_;
    if (!Literal(word)) return false;
    Add(r, begin, pos_);
    return true;
  }
  bool And() { return Keyword("AND", Rule::kAnd); }

  // Everything not listed belongs to a tag, digits and signs included. The double quote has to be
  // listed, or a tag would swallow the closing frame.
  static bool TagChar(char32_t c) {
    switch (c) {
      case kEnd:
      case U' ':
      case U'\t':
      case U'\n':
      case U'\r':
      case U'"':
      case U'\'':
      case U'(':
      case U')':
      case U'<':
      case U'=':
      case U'>':
      case U'\\': return false;
      default: return true;
    }
  }

  bool Tag() {
    const uint32_t begin = pos_;
    while (TagChar(Peek())) ++pos_;
    if (pos_ == begin) return false;
    Add(Rule::kPegText, begin, pos_);
    Add(Rule::kTag, begin, pos_);
    return true;
  }

  // value <- "'" [^'"]* "'"
  bool Value() {
    const Mark m = Save();
    if (!Char(U'\'')) return false;
    // Stopping at a double quote as well makes an unclosed value fail at the frame. The recorded
    // range includes both single quotes.
    for (char32_t c = Peek(); c != kEnd && c != U'\'' && c != U'"'; c = Peek()) ++pos_;
    if (!Char(U'\'')) return Fail(m);
    Add(Rule::kPegText, m.pos, pos_);
    Add(Rule::kValue, m.pos, pos_);
    return true;
  }

  // The operand kind is fixed by its first character.
  bool Operand() {
    switch (Peek()) {
      case U'd':
      case U'D': return Date();
      case U't':
      case U'T': return Time();
      default: return Number();
    }
  }

  bool Digit() {
    const uint32_t begin = pos_;
    if (!Range(U'0', U'9')) return false;
    Add(Rule::kDigit, begin, pos_);
    return true;
  }
  bool Digits(int n) {
    for (int i = 0; i < n; ++i) {
      if (!Digit()) return false;
    }
    return true;
  }

  // number <- '0' / [1-9] digit* ('.' digit*)?
  bool Number() {
    const uint32_t begin = pos_;
    // A leading 0 is the whole number, so "05" and "0.5" stop after it and the query then fails.
    // "1." is accepted, and there is no sign.
    if (!Char(U'0')) {
      if (!Range(U'1', U'9')) return false;
      while (Digit()) {
      }
      if (Char(U'.')) {
        while (Digit()) {
        }
      }
    }
    Add(Rule::kPegText, begin, pos_);
    Add(Rule::kNumber, begin, pos_);
    return true;
  }

  // A date field: a first character from `first`, then `n` digits.
  bool Field(std::u32string_view first, int n, Rule r) {
    const Mark m = Save();
    const char32_t c = Peek();
    if (first.find(c) == std::u32string_view::npos) return false;
    ++pos_;
    if (!Digits(n)) return Fail(m);
    Add(r, m.pos, pos_);
    return true;
  }
  // year "-" month "-" day
  bool CalendarDate() {
    // Leaves the position where it stopped on failure, so Time and Date must rewind. Only the
    // shape is checked: month 19 or day 39 passes.
    return Field(U"12", 3, Rule::kYear) && Char(U'-') && Field(U"01", 1, Rule::kMonth) && Char(U'-') &&
           Field(U"0123", 1, Rule::kDay);
  }

  bool Time() {
    const Mark m = Save();
    if (!Literal("TIME") || !Char(U' ')) return Fail(m);
    // PegText starts after the keyword and its blank, while the time token covers them.
    const uint32_t lit = pos_;
    if (!CalendarDate() || !Char(U'T') || !Digits(2) || !Char(U':') || !Digits(2) || !Char(U':') || !Digits(2)) {
      return Fail(m);
    }
    const Mark zone = Save();
    const bool offset = (Char(U'-') || Char(U'+')) && Digits(2) && Char(U':') && Digits(2);
    // A partly read offset has to be undone before Z is tried; one of the two is required.
    if (!offset) {
      Restore(zone);
      if (!Char(U'Z')) return Fail(m);
    }
    Add(Rule::kPegText, lit, pos_);
    Add(Rule::kTime, m.pos, pos_);
    return true;
  }

  bool Date() {
    const Mark m = Save();
    if (!Literal("DATE") || !Char(U' ')) return Fail(m);
    const uint32_t lit = pos_;
    if (!CalendarDate()) return Fail(m);
    Add(Rule::kPegText, lit, pos_);
    Add(Rule::kDate, m.pos, pos_);
    return true;
  }

  std::u32string buf_;
  uint32_t pos_ = 0;
  std::vector<Token> tokens_;
  Token furthest_{Rule::kUnknown, 0, 0};
};

struct LineSymbol {
  int line = 1;
  int symbol = 0;
};

// Walks up to and including `pos`; the end marker counts as one more symbol.
LineSymbol Locate(const std::u32string& buf, uint32_t pos) {
  LineSymbol ls;
  // Counting includes pos, so symbols come out from 1: index 0, the added quote, is symbol 1. A
  // newline sets the count back to 0 on the next line.
  for (uint32_t i = 0; i <= pos; ++i) {
    if (i < buf.size() && buf[i] == U'\n') {
      ++ls.line;
      ls.symbol = 0;
    } else {
      ++ls.symbol;
    }
  }
  return ls;
}

}  // namespace

std::string_view RuleName(Rule r) {
  // Indexed by the value of Rule, so the names must stay in the enum's order.
  static constexpr std::array<std::string_view, 21> kNames = {
      "Unknown", "e",   "condition", "tag",      "value",  "number", "digit", "time", "date", "year",    "month",
      "day",     "and", "equal",     "contains", "exists", "le",     "ge",    "l",    "g",    "PegText",
  };
  const auto i = static_cast<size_t>(r);
  return i < kNames.size() ? kNames[i] : "Unknown";
}

std::string Parsed::Text(const Token& t) const {
  return EncodeUTF8(std::u32string_view(wrapped).substr(t.begin, t.end - t.begin));
}

errors::Result<Parsed> Parse(std::string_view query) {
  std::u32string wrapped = U"\"";
  wrapped += DecodeUTF8(query);
  wrapped += U'"';
  Parser p(std::move(wrapped));
  if (!p.Parse()) {
    const Token& f = p.Furthest();
    const LineSymbol b = Locate(p.Buffer(), f.begin);
    const LineSymbol e = Locate(p.Buffer(), f.end);
    const std::string text = EncodeUTF8(std::u32string_view(p.Buffer()).substr(f.begin, f.end - f.begin));
    return errors::Error::New(format::Sprintf(
        "\nparse error near %v (line %v symbol %v - line %v symbol %v):\n%v\n", RuleName(f.rule), b.line, b.symbol,
        e.line, e.symbol, format::Quote(text)));
  }
  Parsed out;
  out.tokens = std::move(p.Tokens());
  out.wrapped = p.Buffer();
  return out;
}

std::u32string DecodeUTF8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const utf8::Decoded d = utf8::DecodeRune(s);
    out += d.rune;  // U+FFFD for an invalid byte
    s.remove_prefix(d.size);
  }
  return out;
}

std::string EncodeUTF8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) utf8::AppendRune(out, c);
  return out;
}

}  // namespace zyx::pubsub::query::detail
