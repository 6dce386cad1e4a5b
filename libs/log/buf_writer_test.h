// A writer that keeps what the loggers write, for the package's tests; it
// can be told to fail.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "libs/errors/errors.h"
#include "libs/log/writer.h"

namespace zyx::log::testing_support {

class BufWriter final : public Writer {
 public:
  errors::Error Write(std::string_view b) override {
    std::lock_guard<std::mutex> l(mu);
    if (fail) return errors::Error::New("disk full");
    out.append(b);
    ++writes;
    return {};
  }
  std::mutex mu;
  std::string out;
  int writes = 0;
  bool fail = false;
};

}  // namespace zyx::log::testing_support
