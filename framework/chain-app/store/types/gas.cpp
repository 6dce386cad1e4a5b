/*
 * Implements a gas meter that counts without a limit, and the exception it throws when a count
 * would leave the range of Gas. A failing ConsumeGas or RefundGas puts its descriptor in a record,
 * from which GasPanic derives its error.
 */
#include "framework/chain-app/store/types/gas.h"

#include <limits>

namespace zyx::sdk::store::types {
namespace {

const std::string& DescriptorOf(const GasPanic::Record& r) {
  return std::visit([](const auto& v) -> const std::string& { return v.Descriptor; }, r);
}

errors::Error ErrorOf(const GasPanic::Record& r) {
  const auto& sentinel = std::holds_alternative<ErrorGasOverflow>(r) ? ErrGasOverflow() : ErrNegativeGasConsumed();
  return errors::Wrap(sentinel, "{" + DescriptorOf(r) + "}");
}

class InfiniteGasMeter final : public GasMeter {
 public:
  void ConsumeGas(Gas amount, std::string_view descriptor) override {
    // Subtracting from the maximum avoids the wraparound of a plain sum: with 5 units left, an
    // amount of 5 fits and 6 throws.
    if (amount > std::numeric_limits<Gas>::max() - consumed_) {
      consumed_ = 0;  // the meter reads 0 after an overflow
      throw GasPanic(ErrorGasOverflow{std::string(descriptor)});
    }
    consumed_ += amount;
  }
  Gas GasConsumed() const override { return consumed_; }
  Gas GasConsumedToLimit() const override { return consumed_; }
  bool IsOutOfGas() const override { return false; }
  bool IsPastLimit() const override { return false; }
  // Zero stands for no limit here, not for an allowance of nothing.
  Gas Limit() const override { return 0; }
  void RefundGas(Gas amount, std::string_view descriptor) override {
    // Tested before the unsigned subtraction could wrap, so a refused refund leaves the count
    // unchanged.
    if (amount > consumed_) throw GasPanic(ErrorNegativeGasConsumed{std::string(descriptor)});
    consumed_ -= amount;
  }

 private:
  Gas consumed_ = 0;
};

}  // namespace

// The base class is built first, so ErrorOf reads the record before it is moved into the member.
GasPanic::GasPanic(Record record) : errors::Panic(ErrorOf(record)), record_(std::move(record)) {}

GasMeterPtr NewInfiniteGasMeter() { return std::make_shared<InfiniteGasMeter>(); }

}  // namespace zyx::sdk::store::types
