// cli::Setting: one value of the configuration registry (from a flag, the
// environment, a configuration file, a default or an explicit Set), with
// conversions to the kinds commands read. Text converts by the rules of
// libs/cli/parse.h; a failed conversion is an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::cli {

class Setting {
 public:
  enum class Kind { kNone, kText, kBool, kInt, kUint, kFloat, kDuration, kList };

  Setting() = default;
  Setting(const char* s) : kind_(Kind::kText), text_(s) {}                          // NOLINT: implicit by design
  Setting(std::string s) : kind_(Kind::kText), text_(std::move(s)) {}               // NOLINT
  Setting(bool b) : kind_(Kind::kBool), b_(b) {}                                    // NOLINT
  Setting(int v) : kind_(Kind::kInt), i_(v) {}                                      // NOLINT
  Setting(int64_t v) : kind_(Kind::kInt), i_(v) {}                                  // NOLINT
  Setting(unsigned v) : kind_(Kind::kUint), u_(v) {}                                // NOLINT
  Setting(uint64_t v) : kind_(Kind::kUint), u_(v) {}                                // NOLINT
  Setting(double v) : kind_(Kind::kFloat), f_(v) {}                                 // NOLINT
  Setting(std::chrono::nanoseconds d) : kind_(Kind::kDuration), i_(d.count()) {}    // NOLINT
  Setting(std::vector<std::string> l) : kind_(Kind::kList), list_(std::move(l)) {}  // NOLINT

  Kind kind() const { return kind_; }
  bool IsNone() const { return kind_ == Kind::kNone; }

  // Text: numbers in decimal, truth values as true/false, durations as
  // "1m30s", lists as "[a b]".
  std::string AsString() const;
  errors::Result<bool> AsBool() const;
  errors::Result<int64_t> AsInt64() const;
  errors::Result<uint64_t> AsUint64() const;
  errors::Result<double> AsFloat64() const;
  // Text without a unit counts as nanoseconds; numbers are nanoseconds.
  errors::Result<std::chrono::nanoseconds> AsDuration() const;
  // Text splits at white space.
  std::vector<std::string> AsStringSlice() const;

  bool operator==(const Setting& o) const;

 private:
  Kind kind_ = Kind::kNone;
  std::string text_;
  bool b_ = false;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  std::vector<std::string> list_;
};

}  // namespace zyx::cli
