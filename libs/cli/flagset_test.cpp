/*
 * Takes the flag set from registration through parsing to typed reads and help text. The parsing
 * tests share one fixed set of flags, hand Parse an argument list, and compare the leftover
 * positionals, the values read back by name, or the exact error text. The table-driven tests build
 * a new set for each row, because parsing changes the flags in place. The last two tests register
 * their own flags, one to plug in a caller's value type and one to pin down the help layout.
 */
#include "libs/cli/flagset.h"

#include <gtest/gtest.h>

namespace zyx::cli {
namespace {

// The shorthands o, y, a and s let rows form bundles such as "-yao". The defaults "text", 1.0 and
// ten seconds let a test tell an untouched flag from one set to zero or empty.
FlagSet MakeSet() {
  FlagSet fs;
  fs.StringP("output", "o", "text", "Output format (text|json)");
  fs.BoolP("yes", "y", false, "Skip confirmation");
  fs.BoolP("all", "a", false, "All");
  fs.Int64("height", 0, "Height");
  fs.Uint64P("sequence", "s", 0, "Sequence");
  fs.Uint32("account", 0, "Account");
  fs.Float64("gas-adjustment", 1.0, "Adjustment");
  fs.Duration("timeout", std::chrono::seconds(10), "Timeout");
  fs.StringSlice("peers", {}, "Peers");
  return fs;
}

TEST(FlagSet, ParseForms) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> positional;
    std::string output;
    bool yes, all;
    int64_t height;
    uint64_t sequence;
  };
  // In "-ys7" the bool y takes no value, then s takes the rest of the bundle, giving 7. In "-yao"
  // the o comes last, so it takes the next argument. "--height" accepts "-5" as its value despite
  // the dash, and a lone "-" or an empty argument stays positional.
  std::vector<Case> cases = {
      {{"a", "--output", "json", "b"}, {"a", "b"}, "json", false, false, 0, 0},
      {{"--output=json"}, {}, "json", false, false, 0, 0},
      {{"-o", "json"}, {}, "json", false, false, 0, 0},
      {{"-ojson"}, {}, "json", false, false, 0, 0},
      {{"-o=json"}, {}, "json", false, false, 0, 0},
      {{"-ya"}, {}, "text", true, true, 0, 0},
      {{"-yao", "json"}, {}, "json", true, true, 0, 0},
      {{"-ys7"}, {}, "text", true, false, 0, 7},
      {{"--yes=false", "--all"}, {}, "text", false, true, 0, 0},
      {{"--height", "-5"}, {}, "text", false, false, -5, 0},
      {{"--", "--output", "json"}, {"--output", "json"}, "text", false, false, 0, 0},
      {{"-", ""}, {"-", ""}, "text", false, false, 0, 0},
  };
  for (const auto& c : cases) {
    FlagSet fs = MakeSet();
    auto r = fs.Parse(c.args);
    // The messages index args[0], so a row needs at least one argument. ASSERT ends the test here,
    // before values from a failed parse are compared.
    ASSERT_FALSE(r.err) << c.args[0] << ": " << r.err.Text();
    EXPECT_EQ(r.value, c.positional) << c.args[0];
    EXPECT_EQ(fs.GetString("output").value, c.output) << c.args[0];
    EXPECT_EQ(fs.GetBool("yes").value, c.yes) << c.args[0];
    EXPECT_EQ(fs.GetBool("all").value, c.all) << c.args[0];
    EXPECT_EQ(fs.GetInt64("height").value, c.height) << c.args[0];
    EXPECT_EQ(fs.GetUint64("sequence").value, c.sequence) << c.args[0];
  }
}

TEST(FlagSet, ParseErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A bad value is reported under the flag's full form, so "-s" shows as "-s, --sequence", while
  // an unknown shorthand is shown with the bundle as typed.
  std::vector<Case> cases = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-yx"}, "unknown shorthand flag: 'x' in -yx"},
      {{"--output"}, "flag needs an argument: --output"},
      {{"-o"}, "flag needs an argument: 'o' in -o"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--height", "abc"},
       "invalid argument \"abc\" for \"--height\" flag: strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {{"-s", "-1"},
       "invalid argument \"-1\" for \"-s, --sequence\" flag: strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {{"--yes=maybe"},
       "invalid argument \"maybe\" for \"--yes\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {{"--timeout", "5"}, "invalid argument \"5\" for \"--timeout\" flag: time: missing unit in duration \"5\""},
      // 32 bits: one above the largest is out of range, not wrapped to 0.
      {{"--account", "4294967296"},
       "invalid argument \"4294967296\" for \"--account\" flag: strconv.ParseUint: parsing \"4294967296\": value out "
       "of range"},
      {{"--peers", "a\"b"},
       "invalid argument \"a\\\"b\" for \"--peers\" flag: parse error on line 1, column 2: bare \" in non-quoted-field"},
  };
  for (const auto& c : cases) {
    FlagSet fs = MakeSet();
    auto r = fs.Parse(c.args);
    ASSERT_TRUE(r.err) << c.args[0];
    EXPECT_EQ(r.err.Text(), c.err);
  }
  FlagSet fs = MakeSet();
  // 2^32 - 1 is the largest value accepted, one below the refused row above. A Uint32 flag is read
  // back through GetUint64.
  ASSERT_FALSE(fs.Parse({"--account", "4294967295"}).err);
  EXPECT_EQ(fs.GetUint64("account").value, 4294967295u);
}

TEST(FlagSet, ValuesAndChanged) {
  FlagSet fs = MakeSet();
  ASSERT_FALSE(fs.Parse({"--peers", "a,b", "--peers", "\"c,d\"", "--timeout", "1m30s", "--gas-adjustment", "1.5"}).err);
  // Repeated "--peers" flags accumulate: "a,b" splits into two items and the quoted "c,d" stays
  // one, making three.
  EXPECT_EQ(fs.GetStringSlice("peers").value, (std::vector<std::string>{"a", "b", "c,d"}));
  // The text form quotes the item holding a comma again, so it still reads as three items.
  EXPECT_EQ(fs.Lookup("peers")->value->String(), "[a,b,\"c,d\"]");
  EXPECT_EQ(fs.GetDuration("timeout").value, std::chrono::seconds(90));
  EXPECT_EQ(fs.Lookup("timeout")->value->String(), "1m30s");
  EXPECT_EQ(fs.GetFloat64("gas-adjustment").value, 1.5);
  EXPECT_TRUE(fs.Changed("peers"));
  EXPECT_FALSE(fs.Changed("output"));
  EXPECT_EQ(fs.Lookup("output")->default_value, "text");
  EXPECT_EQ(fs.GetBool("output").err.Text(), "trying to get bool value of flag of type string");
  EXPECT_EQ(fs.GetString("nope").err.Text(), "flag accessed but not defined: nope");
  EXPECT_THROW(fs.String("output", "", ""), errors::Panic);
  // The name "other" is new here, so the panic comes from the shorthand "y" that "yes" already
  // holds.
  EXPECT_THROW(fs.BoolP("other", "y", false, ""), errors::Panic);
}

// A caller's own value type, as the gas setting is.
class Gas final : public FlagValue {
 public:
  std::string String() const override { return simulate ? "auto" : std::to_string(gas); }
  errors::Error Set(std::string_view t) override {
    if (t == "auto") {
      simulate = true;
      return {};
    }
    // Gives the test an error raised by the value itself, to check the prefix the flag set puts
    // before it.
    if (t == "bad") return errors::Error::New("gas must be either integer or \"auto\"");
    gas = std::stoull(std::string(t));
    return {};
  }
  std::string Type() const override { return "string"; }
  bool simulate = false;
  uint64_t gas = 200000;
};

TEST(FlagSet, CustomValue) {
  FlagSet fs;
  auto gas = std::make_unique<Gas>();
  // Taken before the move, which leaves gas empty. The flag inside fs then owns the object, so g
  // stays valid while fs keeps that flag.
  Gas* g = gas.get();
  fs.Var(std::move(gas), "gas", "gas limit");
  EXPECT_EQ(fs.Lookup("gas")->default_value, "200000");
  ASSERT_FALSE(fs.Parse({"--gas", "auto"}).err);
  EXPECT_TRUE(g->simulate);
  EXPECT_EQ(fs.Parse({"--gas=bad"}).err.Text(),
            "invalid argument \"bad\" for \"--gas\" flag: gas must be either integer or \"auto\"");
}

TEST(FlagSet, Usages) {
  FlagSet fs;
  fs.StringP("output", "o", "text", "Output format (text|json)");
  fs.Bool("trace", false, "print out full stack trace on errors");
  fs.Int64("height", 0, "Use a specific `block` height");
  fs.Float64("gas-adjustment", 1.0, "adjustment factor");
  fs.String("hidden", "", "not shown").hidden = true;
  // Lines are sorted by name, not by order added. The back-quoted word in the height usage becomes
  // its placeholder, the zero and false defaults are left out, and the hidden flag gets no line.
  EXPECT_EQ(fs.Usages(),
            "      --gas-adjustment float   adjustment factor (default 1)\n"
            "      --height block           Use a specific block height\n"
            "  -o, --output string          Output format (text|json) (default \"text\")\n"
            "      --trace                  print out full stack trace on errors\n");
}

}  // namespace
}  // namespace zyx::cli
