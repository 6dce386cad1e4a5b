/*
 * Turns query text into an immutable Query and hands its parts back. New passes the text to
 * detail::Parse, and Compile then walks the resulting tokens once, building two parallel lists:
 * the conditions and the conversion error of each operand. A parse error stops New, but an operand
 * that does not convert leaves a valid Query whose stored error surfaces later, through
 * Conditions() here. MustParse is the variant of New that throws.
 */
#include "libs/pubsub/query/query.h"

#include "libs/format/format.h"
#include "libs/pubsub/query/compiled.h"
#include "libs/pubsub/query/numbers.h"
#include "libs/pubsub/query/parser.h"

namespace zyx::pubsub::query {

namespace {

constexpr const char* kNeverHappens = " (should never happen if the grammar is correct)";

// Names the operand text and the target type, and keeps the reader's own error as the cause so
// that callers can still get at it.
errors::Error ConversionError(const errors::Error& cause, const std::string& text, std::string_view as) {
  return errors::Wrap(
      cause, format::Sprintf("got %v while trying to parse %s as %s%s", cause, text, as, kNeverHappens));
}

// Reads the token list: the latest "PegText" gives the text of the tag or
// operand that the next token names.
std::shared_ptr<detail::Compiled> Compile(std::string_view text, const detail::Parsed& parsed) {
  using detail::Rule;
  auto c = std::make_shared<detail::Compiled>();
  c->text = std::string(text);
  std::string remembered;
  std::string key;
  Operator op = OpEqual;
  // Pushes to both lists together, so errs[i] belongs to conditions[i]; an empty error means the
  // operand converted. It captures key and op by reference and so uses the latest ones seen, which
  // works because the tag and operator tokens come before the operand's.
  auto append = [&](OperandValue v, errors::Error err = {}) {
    c->conditions.push_back({key, op, std::move(v)});
    c->errs.push_back(std::move(err));
  };
  for (const detail::Token& t : parsed.tokens) {
    switch (t.rule) {
      case Rule::kPegText: remembered = parsed.Text(t); break;
      case Rule::kTag: key = remembered; break;
      case Rule::kLe: op = OpLessEqual; break;
      case Rule::kGe: op = OpGreaterEqual; break;
      case Rule::kL: op = OpLess; break;
      case Rule::kG: op = OpGreater; break;
      case Rule::kEqual: op = OpEqual; break;
      case Rule::kContains: op = OpContains; break;
      case Rule::kExists:
        op = OpExists;
        append(std::monostate{});
        break;
      // The token text includes its single quotes: 'Tx' has size 4, so substr(1, 2) gives Tx, and
      // '' gives an empty text.
      case Rule::kValue: append(remembered.substr(1, remembered.size() - 2)); break;
      case Rule::kNumber:
        // The point alone picks the type: "1." becomes the double 1.0, while "5" becomes an
        // int64_t.
        if (remembered.find('.') != std::string::npos) {
          auto f = detail::ParseFloat64(remembered);
          append(f.value, f.err ? ConversionError(f.err, remembered, "float64") : errors::Error());
        } else {
          auto i = detail::ParseInt64(remembered);
          append(i.value, i.err ? ConversionError(i.err, remembered, "int64") : errors::Error());
        }
        break;
      case Rule::kTime: {
        auto tm = time::ParseRFC3339(remembered);
        append(tm.value, tm.err ? ConversionError(tm.err, remembered, "time.Time / RFC3339") : errors::Error());
        break;
      }
      case Rule::kDate: {
        auto d = time::ParseDate(remembered);
        append(d.value, d.err ? ConversionError(d.err, remembered, "time.Time / '2006-01-02'") : errors::Error());
        break;
      }
      // Tokens such as digit, year or and carry nothing that a condition needs.
      default: break;
    }
  }
  return c;
}

}  // namespace

errors::Result<QueryPtr> New(std::string_view text) {
  auto parsed = detail::Parse(text);
  if (parsed.err) return parsed.err;
  return QueryPtr(std::make_shared<Query>(Compile(text, parsed.value)));
}

QueryPtr MustParse(std::string_view text) {
  auto q = New(text);
  if (q.err) throw errors::Panic(format::Sprintf("failed to parse %s: %v", text, q.err));
  return q.value;
}

Query::Query(std::shared_ptr<const detail::Compiled> compiled) : c_(std::move(compiled)) {}
Query::~Query() = default;

std::string Query::String() const { return c_->text; }

// One failed operand withholds the whole list, even if the other conditions converted.
errors::Result<std::vector<Condition>> Query::Conditions() const {
  for (const errors::Error& err : c_->errs) {
    if (err) return err;
  }
  return c_->conditions;
}

}  // namespace zyx::pubsub::query
