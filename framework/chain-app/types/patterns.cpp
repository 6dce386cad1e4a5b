/*
 * Matches whole texts against RE2 patterns put together from shared pieces for amounts, blanks and
 * denominations. Each Match function fetches its pattern from a function-local static, so
 * concurrent first calls wait for a single compilation.
 */
#include "framework/chain-app/types/patterns.h"

#include <memory>

#include <re2/re2.h>

#include "libs/errors/errors.h"

namespace zyx::sdk::types {

namespace {

constexpr std::string_view kAmount = "[[:digit:]]+";
// Digits may be missing before the point but not after it: ".5" and "0.5" fit, "5." and "5" do
// not.
constexpr std::string_view kDecAmount = "[[:digit:]]*\\.[[:digit:]]+";
constexpr std::string_view kSpace = "[[:space:]]*";

std::unique_ptr<const RE2> Compile(const std::string& text) {
  auto re = std::make_unique<const RE2>(text);
  // Throwing leaves the caller's static uninitialised, so the next use compiles again.
  if (!re->ok()) throw errors::Panic("bad pattern " + text + ": " + re->error());
  return re;
}

struct CoinPatterns {
  std::unique_ptr<const RE2> denom, coin, dec_coin;
};

const CoinPatterns& CoinRegexps() {
  static const CoinPatterns p = [] {
    CoinPatterns c;
    c.denom = Compile("^" + std::string(kDenomPattern) + "$");
    // The two groups fill amount and denom in order: "10 atom" gives "10" and "atom".
    c.coin = Compile("^(" + std::string(kAmount) + ")" + std::string(kSpace) + "(" + std::string(kDenomPattern) + ")$");
    c.dec_coin =
        Compile("^(" + std::string(kDecAmount) + ")" + std::string(kSpace) + "(" + std::string(kDenomPattern) + ")$");
    return c;
  }();
  return p;
}

const RE2& AlphaNumeric() {
  static const std::unique_ptr<const RE2> re = Compile("^[a-zA-Z0-9]+$");
  return *re;
}

}  // namespace

bool MatchDenom(std::string_view s) { return RE2::FullMatch(s, *CoinRegexps().denom); }

bool MatchCoin(std::string_view s, std::string& amount, std::string& denom) {
  return RE2::FullMatch(s, *CoinRegexps().coin, &amount, &denom);
}

bool MatchDecCoin(std::string_view s, std::string& amount, std::string& denom) {
  return RE2::FullMatch(s, *CoinRegexps().dec_coin, &amount, &denom);
}

bool MatchAlphaNumeric(std::string_view s) { return RE2::FullMatch(s, AlphaNumeric()); }

}  // namespace zyx::sdk::types
