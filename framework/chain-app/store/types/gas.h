// Gas meters: the interface and the unlimited meter.
//
// Overflowing a meter and refunding more than was consumed are broken
// invariants: they throw a GasPanic (an errors::Panic) carrying the record
// that names what the gas was for; its Err() Is ErrGasOverflow() or
// ErrNegativeGasConsumed().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "libs/errors/errors.h"

namespace zyx::sdk::store::types {

using Gas = uint64_t;

class GasMeter {
 public:
  virtual ~GasMeter() = default;
  virtual void ConsumeGas(Gas amount, std::string_view descriptor) = 0;
  virtual Gas GasConsumed() const = 0;
  virtual Gas GasConsumedToLimit() const = 0;
  virtual bool IsOutOfGas() const = 0;
  virtual bool IsPastLimit() const = 0;
  virtual Gas Limit() const = 0;
  virtual void RefundGas(Gas amount, std::string_view descriptor) = 0;
};
using GasMeterPtr = std::shared_ptr<GasMeter>;

struct ErrorGasOverflow {
  std::string Descriptor;
};
struct ErrorNegativeGasConsumed {
  std::string Descriptor;
};

ZYX_SENTINEL(ErrGasOverflow, "gas overflow")
ZYX_SENTINEL(ErrNegativeGasConsumed, "negative gas consumed")

// The fatal error of a meter. Its message is the record as the system
// prints it: the descriptor in braces ("{WriteFlat}").
class GasPanic : public errors::Panic {
 public:
  using Record = std::variant<ErrorGasOverflow, ErrorNegativeGasConsumed>;
  explicit GasPanic(Record record);
  const Record& Value() const noexcept { return record_; }

 private:
  Record record_;
};

// A meter without a limit: it only counts (and has no lock).
GasMeterPtr NewInfiniteGasMeter();

}  // namespace zyx::sdk::store::types
