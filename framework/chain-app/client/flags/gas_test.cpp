/*
 * Checks which texts ParseGas accepts and how GasSetting stores and prints them.
 */
#include "framework/chain-app/client/flags/gas.h"

#include <gtest/gtest.h>

namespace zyx::sdk::client::flags {
namespace {

TEST(ParseGasTest, Table) {
  const std::string bad = "gas must be either integer or \"auto\"";
  // The expected values are given for failing texts too, because ParseGas returns no simulation
  // and gas 0 along with its error. The two long numbers are the largest unsigned 64-bit value and
  // the one just above it, so they mark both sides of the limit.
  struct Case {
    std::string text;
    bool simulate;
    uint64_t gas;
    bool fails;
  } cases[] = {
      {"", false, 200000, false},
      {"auto", true, 0, false},
      {"0", false, 0, false},
      {"50000", false, 50000, false},
      {"18446744073709551615", false, 18446744073709551615ull, false},
      // Decimal only: a leading zero is not an octal prefix.
      {"010", false, 10, false},
      {"AUTO", false, 0, true},
      {"Auto", false, 0, true},
      {"-1", false, 0, true},
      {"+1", false, 0, true},
      {"1.5", false, 0, true},
      {"18446744073709551616", false, 0, true},
      {"0x10", false, 0, true},
      {"1_000", false, 0, true},
      {" 1", false, 0, true},
      {"1 ", false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseGas(c.text);
    if (c.fails) {
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err.Text(), bad);
    } else {
      ASSERT_FALSE(r.err) << r.err;
    }
    // Runs for both outcomes, so a failed parse that left the default 200000 in place would be
    // caught.
    EXPECT_EQ(r.value.simulate, c.simulate);
    EXPECT_EQ(r.value.gas, c.gas);
  }
}

TEST(GasSettingTest, FlagValueForms) {
  GasSetting g;
  EXPECT_EQ(g.Type(), "string");
  EXPECT_EQ(g.String(), "200000");
  ASSERT_FALSE(g.Set("auto"));
  EXPECT_TRUE(g.simulate);
  EXPECT_EQ(g.String(), "auto");
  // Setting a number after "auto" must also clear simulate, and the empty text then brings back
  // the default limit.
  ASSERT_FALSE(g.Set("42"));
  EXPECT_EQ(g, GasSetting(false, 42));
  EXPECT_EQ(g.String(), "42");
  ASSERT_FALSE(g.Set(""));
  EXPECT_EQ(g, GasSetting(false, 200000));
  // A failed parse still stores what the parse gave.
  EXPECT_TRUE(g.Set("x"));
  EXPECT_EQ(g, GasSetting(false, 0));
}

}  // namespace
}  // namespace zyx::sdk::client::flags
