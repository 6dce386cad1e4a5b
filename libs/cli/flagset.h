// Command-line flags: named values with an optional one-letter shorthand,
// a default and a help text, parsed from "--name value", "--name=value",
// "-n value", "-nvalue", "-n=value", bundled bool shorthands ("-ab") and
// "--" ending the flags.
//
//   cmd->Flags().String("node", "tcp://localhost:26657", "<host>:<port> to the node");
//   cmd->Flags().Uint64P("sequence", "s", 0, "The sequence number of the signing account");
//   cmd->PersistentFlags().Bool("trace", false, "print out full stack trace on errors");
//
// Kinds: string, bool, int, int64, uint, uint64, float64, duration,
// stringSlice, and any caller type through `FlagValue` (`Var`).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/cli/setting.h"
#include "libs/errors/errors.h"

namespace zyx::cli {

// The value behind a flag.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  // The current value as text (what help shows as the default).
  virtual std::string String() const = 0;
  // Sets the value from command-line text.
  virtual errors::Error Set(std::string_view text) = 0;
  // The kind's name: "string", "bool", "int64", ...
  virtual std::string Type() const = 0;
  // The value as the registry reads it; text by default.
  virtual Setting AsSetting() const { return Setting(String()); }
};

struct Flag {
  std::string name;
  std::string shorthand;  // one letter or empty
  std::string usage;
  std::string default_value;  // text form of the default
  // The value a flag given without "=value" takes ("true" for bool flags);
  // empty when the flag needs a value.
  std::string no_opt_default;
  bool changed = false;  // set on the command line
  bool hidden = false;
  // The command refuses to run unless the flag was given.
  bool required = false;
  std::string deprecated;  // non-empty: left out of help, shown as deprecated
  std::unique_ptr<FlagValue> value;
};
using FlagPtr = std::shared_ptr<Flag>;

class FlagSet {
 public:
  // Adders return the flag so that callers can adjust it (hide it, ...).
  // Adding a name (or shorthand) twice is a programming error (Panic).
  Flag& String(const std::string& name, const std::string& def, const std::string& usage);
  Flag& StringP(const std::string& name, const std::string& shorthand, const std::string& def,
                const std::string& usage);
  Flag& Bool(const std::string& name, bool def, const std::string& usage);
  Flag& BoolP(const std::string& name, const std::string& shorthand, bool def, const std::string& usage);
  Flag& Int(const std::string& name, int def, const std::string& usage);
  Flag& IntP(const std::string& name, const std::string& shorthand, int def, const std::string& usage);
  Flag& Int64(const std::string& name, int64_t def, const std::string& usage);
  Flag& Int64P(const std::string& name, const std::string& shorthand, int64_t def, const std::string& usage);
  Flag& Uint(const std::string& name, unsigned def, const std::string& usage);
  Flag& UintP(const std::string& name, const std::string& shorthand, unsigned def, const std::string& usage);
  // Values above 4294967295 are refused with the parser's range error.
  Flag& Uint32(const std::string& name, uint32_t def, const std::string& usage);
  Flag& Uint32P(const std::string& name, const std::string& shorthand, uint32_t def, const std::string& usage);
  Flag& Uint64(const std::string& name, uint64_t def, const std::string& usage);
  Flag& Uint64P(const std::string& name, const std::string& shorthand, uint64_t def, const std::string& usage);
  Flag& Float64(const std::string& name, double def, const std::string& usage);
  Flag& Float64P(const std::string& name, const std::string& shorthand, double def, const std::string& usage);
  Flag& Duration(const std::string& name, std::chrono::nanoseconds def, const std::string& usage);
  Flag& DurationP(const std::string& name, const std::string& shorthand, std::chrono::nanoseconds def,
                  const std::string& usage);
  Flag& StringSlice(const std::string& name, const std::vector<std::string>& def, const std::string& usage);
  Flag& StringSliceP(const std::string& name, const std::string& shorthand, const std::vector<std::string>& def,
                     const std::string& usage);
  // A flag over a caller's value type; its current value is the default.
  Flag& Var(std::unique_ptr<FlagValue> value, const std::string& name, const std::string& usage,
            const std::string& shorthand = "");
  // Shares an existing flag (the command layer merges inherited flags so).
  void AddFlag(const FlagPtr& f);

  FlagPtr Lookup(std::string_view name) const;
  FlagPtr ShorthandLookup(std::string_view shorthand) const;
  bool Has(std::string_view name) const { return Lookup(name) != nullptr; }
  // In the order added.
  const std::vector<FlagPtr>& All() const { return flags_; }
  bool HasAvailable() const;  // any flag not hidden

  // Sets a flag by name as if given on the command line.
  errors::Error Set(std::string_view name, std::string_view text);
  // Marks a flag required ("no such flag -<name>" for an unknown one).
  errors::Error MarkRequired(std::string_view name);
  bool Changed(std::string_view name) const;

  // Typed reads of a flag's current value (an error for an unknown flag or
  // a flag of another kind).
  errors::Result<std::string> GetString(std::string_view name) const;
  errors::Result<bool> GetBool(std::string_view name) const;
  errors::Result<int64_t> GetInt64(std::string_view name) const;
  errors::Result<uint64_t> GetUint64(std::string_view name) const;
  errors::Result<double> GetFloat64(std::string_view name) const;
  errors::Result<std::chrono::nanoseconds> GetDuration(std::string_view name) const;
  errors::Result<std::vector<std::string>> GetStringSlice(std::string_view name) const;

  // Parses `args`; flags are interspersed with positional arguments, which
  // are returned (everything after "--" is positional).
  errors::Result<std::vector<std::string>> Parse(const std::vector<std::string>& args);

  // The help lines of the visible flags ("  -o, --output string   help (default "text")").
  std::string Usages() const;

 private:
  Flag& Add(std::unique_ptr<FlagValue> v, const std::string& name, const std::string& shorthand,
            const std::string& usage);
  errors::Error SetFlag(Flag& f, std::string_view text, std::string_view as_given);
  std::vector<FlagPtr> flags_;
  std::map<std::string, FlagPtr, std::less<>> by_name_;
  std::map<std::string, FlagPtr, std::less<>> by_short_;
};

}  // namespace zyx::cli
