/*
 * Turns the text parameters of a REST request into numbers, page settings and event conditions.
 * The OrReturnBadRequest functions write a 400 themselves and return false, after which the caller
 * must stop; the others hand the error back. Both argument parsers share ParseArgs and differ only
 * in whether they collect tags.
 */
#include <limits>

#include "framework/chain-app/types/rest/rest.h"
#include "libs/cli/parse.h"
#include "libs/format/format.h"

namespace zyx::sdk::types::rest {

namespace {

// Follows the wording of Go's strconv errors, for example: strconv.Atoi: parsing "x": invalid
// syntax.
errors::Error NumError(std::string_view func, std::string_view s, std::string_view why) {
  return errors::Error::New(
      format::Sprintf("strconv.%s: parsing %q: %s", std::string(func), std::string(s), std::string(why)));
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Page or limit: a base-10 integer of at least 1.
errors::Error ReadPositive(Request& r, std::string_view key, int* into, std::string_view below_one) {
  const std::string text = r.FormValue(key);
  // A missing or empty parameter is no error and leaves the value already in place, such as the
  // default limit.
  if (text.empty()) return {};
  auto n = ParseDecimalInt(text, "Atoi");
  if (n.err) return n.err;
  if (n.value < 1) return errors::Error::New(std::string(below_one));
  // ParseDecimalInt accepts the whole int64 range, which can be wider than int, so the bound is
  // checked before narrowing.
  if (n.value > std::numeric_limits<int>::max()) return NumError("Atoi", text, "value out of range");
  *into = static_cast<int>(n.value);
  return {};
}

errors::Result<HTTPArgs> ParseArgs(Request& r, int default_limit, bool with_tags) {
  errors::Result<HTTPArgs> res;
  res.value.limit = default_limit;
  // Without a parsed form no tags are collected, but page and limit are still read below.
  if (r.FormParsed()) {
    for (const auto& [key, values] : r.Form()) {
      // Only the first value of a repeated key is used.
      if (key == "page" || key == "limit" || values.empty()) continue;
      auto value = client::router::QueryUnescape(values.front());
      if (value.err) {
        res.err = value.err;
        return res;
      }
      // Comes after the unescaping, so a value that cannot be unescaped fails ParsePagination as
      // well.
      if (!with_tags) continue;
      auto tag = EventCondition(key, value.value);
      if (tag.err) {
        res.err = tag.err;
        return res;
      }
      res.value.tags.push_back(std::move(tag.value));
    }
  }
  if (auto err = ReadPositive(r, "page", &res.value.page, "page must greater than 0")) {
    res.err = err;
    return res;
  }
  if (auto err = ReadPositive(r, "limit", &res.value.limit, "limit must greater than 0")) {
    res.err = err;
    return res;
  }
  return res;
}

}  // namespace

errors::Result<int64_t> ParseDecimalInt(std::string_view s, std::string_view func_name) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (!AllDigits(digits)) return NumError(func_name, s, "invalid syntax");
  uint64_t v = 0;
  // The magnitude is built unsigned, since the negative side reaches one further: 2^63 against
  // 2^63 - 1.
  const uint64_t cap = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : digits) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests v * 10 + d against cap without computing it, as that could wrap. With v at
    // 922337203685477580 and a positive number, a last digit of 7 passes and 8 does not.
    if (v > (cap - d) / 10) {
      return errors::Result<int64_t>(
          negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max(),
          NumError(func_name, s, "value out of range"));
    }
    v = v * 10 + d;
  }
  // 2^63 does not fit in int64_t, so the minimum is returned directly instead of by negation.
  if (negative) return v == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

errors::Result<uint64_t> ParseDecimalUint(std::string_view s) {
  // No sign is accepted here: "+5" is invalid syntax, as is an empty text.
  if (!AllDigits(s)) return NumError("ParseUint", s, "invalid syntax");
  uint64_t v = 0;
  for (char c : s) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) {
      return errors::Result<uint64_t>(
          std::numeric_limits<uint64_t>::max(), NumError("ParseUint", s, "value out of range"));
    }
    v = v * 10 + d;
  }
  return v;
}

std::pair<uint64_t, bool> ParseUint64OrReturnBadRequest(ResponseWriter& w, std::string_view s) {
  auto n = ParseDecimalUint(s);
  if (n.err) {
    WriteErrorResponse(w, 400, format::Sprintf("'%s' is not a valid uint64", std::string(s)));
    return {0, false};
  }
  return {n.value, true};
}

std::pair<double, bool> ParseFloat64OrReturnBadRequest(ResponseWriter& w, std::string_view s, double default_value) {
  if (s.empty()) return {default_value, true};
  auto n = cli::ParseFloat(s);
  if (n.err) {
    WriteErrorResponse(w, 400, n.err.what());
    return {0, false};
  }
  return {n.value, true};
}

std::pair<CLIContext, bool> ParseQueryHeightOrReturnBadRequest(ResponseWriter& w, const CLIContext& ctx, Request& r) {
  const std::string text = r.FormValue("height");
  // No height resets the context to 0, while an explicit "0" returns the context with the height
  // it had.
  if (text.empty()) return {ctx.WithHeight(0), true};
  auto h = ParseDecimalInt(text);
  if (h.err) {
    WriteErrorResponse(w, 400, h.err.what());
    return {ctx, false};
  }
  if (h.value < 0) {
    WriteErrorResponse(w, 400, "height must be equal or greater than zero");
    return {ctx, false};
  }
  if (h.value > 0) return {ctx.WithHeight(h.value), true};
  return {ctx, true};
}

errors::Result<std::string> EventCondition(std::string_view key, std::string_view value) {
  // The characters the event query's grammar does not allow in a tag.
  static constexpr std::string_view kNotInTag = std::string_view(" \t\n\r\"'()<=>\\");
  if (key.empty() || key.find_first_of(kNotInTag) != std::string_view::npos) {
    return errors::Error::New(format::Sprintf("invalid search tag key %q", std::string(key)));
  }
  if (key == "tx.height") {
    // The digit test rules out the signs that ParseDecimalInt would take; the parse then rules out
    // numbers beyond int64.
    if (!AllDigits(value) || ParseDecimalInt(value).err) {
      return errors::Error::New(format::Sprintf("invalid tx.height %q: must be an integer", std::string(value)));
    }
    return format::Sprintf("%s=%s", std::string(key), std::string(value));
  }
  // The value is put between single quotes without escaping, so a quote inside would end it early.
  // Key "action" with value "send" becomes action='send'.
  if (value.find_first_of("'\"") != std::string_view::npos) {
    return errors::Error::New(format::Sprintf(
        "invalid value %q of search tag %s: quotes are not allowed", std::string(value), std::string(key)));
  }
  return format::Sprintf("%s='%s'", std::string(key), std::string(value));
}

errors::Result<HTTPArgs> ParseHTTPArgsWithLimit(Request& r, int default_limit) {
  return ParseArgs(r, default_limit, true);
}

errors::Result<HTTPArgs> ParsePagination(Request& r, int default_limit) { return ParseArgs(r, default_limit, false); }

}  // namespace zyx::sdk::types::rest
