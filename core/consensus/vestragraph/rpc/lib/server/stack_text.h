// A log value that prints the call stack where it was made (the server's
// panic reports).
#pragma once

#include <string>

#include "libs/errors/errors.h"

namespace zyx::vestragraph::rpc::lib::server::detail {

struct StackText {
  errors::Error at;
  std::string String() const { return at.Verbose(); }
};

}  // namespace zyx::vestragraph::rpc::lib::server::detail
