// The disfixes of names the programs register on every start (the key
// types, the framework's and the modules' common types), worked out ahead
// of time: hashing each name was a twentieth of the client's start-up.
// Registration looks a name up here first and hashes any other; an entry
// that differed from its name's digest would change the codec's bytes, so
// the test checks every one.
#pragma once

#include <span>
#include <string_view>

#include "libs/amino/codec.h"

namespace zyx::amino {

struct KnownDisfix {
  std::string_view name;
  Disfix disfix;
};

// Sorted by name, each name once.
std::span<const KnownDisfix> KnownDisfixes();

// The entry for `name`, or nullptr.
const Disfix* FindKnownDisfix(std::string_view name);

}  // namespace zyx::amino
