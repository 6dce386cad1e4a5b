// The application codec that every command and the REST server share: the
// modules' records, the key entries, the framework's Msg and Tx interfaces
// and the key types, on one codec built once at start-up.
#pragma once

#include <memory>

#include "libs/amino/amino.h"

namespace zyx::zyxcli {

// A new codec with the registrations of the modules the client carries so
// far, in the application's order: modules, key entries, Msg/Tx, key types.
// Returned unsealed.
std::shared_ptr<amino::Codec> MakeCodec();

}  // namespace zyx::zyxcli
