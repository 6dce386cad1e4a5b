// The value behind `--gas`: a gas limit, or "auto" to estimate the gas by a
// simulation before sending. Every transaction command's `--gas` flag writes
// into the one shared GasFlagVar(); the transaction builder reads it there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "libs/cli/flagset.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::client::flags {

inline constexpr uint64_t kDefaultGasLimit = 200000;
inline constexpr char kGasFlagAuto[] = "auto";

struct GasSetting : cli::FlagValue {
  bool simulate = false;
  uint64_t gas = kDefaultGasLimit;

  GasSetting() = default;
  GasSetting(bool sim, uint64_t g) : simulate(sim), gas(g) {}
  GasSetting(const GasSetting&) = default;
  GasSetting& operator=(const GasSetting&) = default;

  // "auto" when simulating, else the limit in decimal.
  std::string String() const override;
  // Stores both results of ParseGas (also when it fails) and returns its
  // error.
  errors::Error Set(std::string_view text) override;
  // "string": the flag takes any text.
  std::string Type() const override { return "string"; }

  bool operator==(const GasSetting& o) const { return simulate == o.simulate && gas == o.gas; }
};

// "" gives the default limit, "auto" (exactly) simulation with gas 0, a
// decimal unsigned 64-bit number that limit; anything else the error
// "gas must be either integer or \"auto\"" (with gas 0, no simulation).
errors::Result<GasSetting> ParseGas(std::string_view text);

// The shared setting, starting as {simulate false, gas 200000}. Written only
// while the running command's flags are parsed.
GasSetting& GasFlagVar();

// A flag value that reads and writes GasFlagVar() (what `--gas` holds).
std::unique_ptr<cli::FlagValue> NewGasFlagValue();

}  // namespace zyx::sdk::client::flags
