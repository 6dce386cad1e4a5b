// A node ID the package's tests share.
#pragma once

#include <string>

namespace zyx::vestragraph::p2p::testing_support {

inline const std::string kID = "deadbeefdeadbeefdeadbeefdeadbeefdeadbeef";

}  // namespace zyx::vestragraph::p2p::testing_support
