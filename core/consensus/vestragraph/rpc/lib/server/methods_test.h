// Methods the package's server tests register: "echo", one that fails and
// one that panics.
#pragma once

#include <cstdint>
#include <string>

#include "core/consensus/vestragraph/rpc/lib/types/types.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::rpc::lib::server::testing_support {

inline errors::Result<int64_t> Echo(const types::Context&, int64_t v) { return v; }
inline errors::Result<std::string> Fail(const types::Context&) {
  return errors::WrapPrefix("outer", errors::Error::New("inner"));
}
inline errors::Result<std::string> Boom(const types::Context&) { throw errors::Panic("kaboom"); }

}  // namespace zyx::vestragraph::rpc::lib::server::testing_support
