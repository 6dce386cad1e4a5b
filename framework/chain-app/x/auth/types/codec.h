// The auth module's codec ModuleCdc and its registrations. ModuleCdc is never
// sealed: other modules add their account types with
// RegisterAccountTypeCodec during start-up.
#pragma once

#include <string>

#include "libs/amino/json/register.h"

namespace zyx::sdk::auth::types {

// Registers, in this order: the interfaces GenesisAccount and Account, then
// BaseAccount as "halden-sdk/Account" and StdTx as "halden-sdk/StdTx".
void RegisterCodec(amino::Codec& cdc);

// Start-up: creates ModuleCdc, runs RegisterCodec on it and registers the key
// types. Idempotent.
void RegisterModuleCodec();

// The module codec (RegisterModuleCodec is run on first use).
amino::Codec& ModuleCdc();

// Registers T as one more concrete type on ModuleCdc under `name`.
template <class T>
void RegisterAccountTypeCodec(const T& /*sample*/, std::string name) {
  ModuleCdc().RegisterConcrete<T>(std::move(name));
}

}  // namespace zyx::sdk::auth::types
