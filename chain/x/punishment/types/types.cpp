/*
 * Checks the black-listed validators of a genesis and holds the module's codec, in which Validator
 * is registered under its amino name.
 */
#include "chain/x/punishment/types/types.h"

#include <mutex>

#include "framework/chain-app/codec/codec.h"
#include "libs/amino/json/register.h"
#include "libs/format/format.h"
#include "libs/protowire/text.h"

namespace zyx::chain::punishment::types {

// Stops at the first bad entry, testing hex, then height, then key data, so an entry with several
// gaps reports only the first. An empty list passes.
errors::Error ValidateGenesis(const std::vector<Validator>& validators) {
  for (const auto& v : validators) {
    if (v.Hex.empty()) return format::Errorf("invalid WhoisRecord: Value: %s. Error: Missing Owner", v.Hex);
    if (v.Height == 0) return format::Errorf("invalid WhoisRecord: Owner: %d. Error: Missing Value", v.Height);
    if (!v.PubKey.Data) {
      return format::Errorf("invalid WhoisRecord: Value: %s. Error: Missing Price", protowire::CompactText(v.PubKey));
    }
  }
  return {};
}

void RegisterCodec(amino::Codec& cdc) { cdc.RegisterConcrete<Validator>(kValidatorName); }

namespace {
// Left unsealed, and ModuleCdc hands out a mutable reference, so callers can still register types.
constinit sdk::codec::ModuleCodec g_cdc([](amino::Codec& cdc) { RegisterCodec(cdc); },
                                        sdk::codec::ModuleCodec::kUnsealed);
}  // namespace

void RegisterModuleCodec() { g_cdc.Get(); }

amino::Codec& ModuleCdc() { return g_cdc.Get(); }

}  // namespace zyx::chain::punishment::types
