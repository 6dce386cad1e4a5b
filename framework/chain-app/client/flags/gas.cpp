/*
 * Turns the text of a gas flag into a limit or a request for simulation, and keeps the result in
 * one setting for the process. Flag values from NewGasFlagValue hold nothing themselves and pass
 * each call to GasFlagVar(), whose Set uses ParseGas.
 */
#include "framework/chain-app/client/flags/gas.h"

#include <charconv>
#include <memory>

#include "libs/format/format.h"

namespace zyx::sdk::client::flags {

std::string GasSetting::String() const { return simulate ? std::string(kGasFlagAuto) : std::to_string(gas); }

errors::Error GasSetting::Set(std::string_view text) {
  auto parsed = ParseGas(text);
  simulate = parsed.value.simulate;
  gas = parsed.value.gas;
  return parsed.err;
}

errors::Result<GasSetting> ParseGas(std::string_view text) {
  if (text.empty()) return GasSetting(false, kDefaultGasLimit);
  if (text == kGasFlagAuto) return GasSetting(true, 0);
  // Decimal digits only: no sign, no base prefix, no blanks.
  uint64_t gas = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, gas, 10);
  // Both checks are needed: 18446744073709551616 overflows and sets ec, while "1.5" parses as 1
  // without an error but leaves ptr at the dot.
  if (ec != std::errc() || ptr != end) {
    return {GasSetting(false, 0), format::Errorf("gas must be either integer or %q", kGasFlagAuto)};
  }
  return GasSetting(false, gas);
}

GasSetting& GasFlagVar() {
  // Made on the first call and kept until the process ends; reads and writes after that take no
  // lock.
  static GasSetting shared;
  return shared;
}

namespace {

class SharedGasValue : public cli::FlagValue {
 public:
  std::string String() const override { return GasFlagVar().String(); }
  errors::Error Set(std::string_view text) override { return GasFlagVar().Set(text); }
  std::string Type() const override { return GasFlagVar().Type(); }
};

}  // namespace

std::unique_ptr<cli::FlagValue> NewGasFlagValue() { return std::make_unique<SharedGasValue>(); }

}  // namespace zyx::sdk::client::flags
