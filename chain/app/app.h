// The chain's application package as the client sees it: the list of the
// chain's modules, the application codec built from that list, and the
// default home directories. The client holds no application state machine:
// the list carries only each module's basic side (codec registrations,
// command groups, REST routes, genesis defaults).
//
//   auto cdc = app::MakeCodec();
//   app::ModuleBasics().AddQueryCommands(query_cmd, cdc);
#pragma once

#include <memory>
#include <string>

#include "framework/chain-app/types/module/module.h"
#include "framework/chain-app/types/config.h"
#include "libs/amino/amino.h"

namespace zyx::chain::app {

// The chain's modules keyed by name, filled on first use and never changed.
// Every walk over it visits the modules in no fixed order.
const sdk::types::module::BasicManager& ModuleBasics();

// A new, unsealed application codec: every module's types, the key entries
// of the keybase, the framework's Msg and Tx interfaces, the engine's key
// types, the chain's Ethereum-style keys, then "zyx/MainAccount". Two calls
// give two independent codecs with the same registrations.
std::shared_ptr<amino::Codec> MakeCodec();
// The same codec with its registrations made by its first use
// (amino::MakeCodecOnFirstUse): for a program that may never encode. A
// registration it refuses ends the process at that use.
std::shared_ptr<amino::Codec> MakeCodecOnFirstUse();

// The chain's bech32 prefixes.
inline constexpr char kBech32PrefixAccAddr[] = "zyx";
inline constexpr char kBech32PrefixAccPub[] = "zyxpub";
inline constexpr char kBech32PrefixValAddr[] = "zyxvaloper";
inline constexpr char kBech32PrefixValPub[] = "zyxvaloperpub";
inline constexpr char kBech32PrefixConsAddr[] = "zyxvalcons";
inline constexpr char kBech32PrefixConsPub[] = "zyxvalconspub";

// Sets the account, then the validator operator, then the consensus node
// prefix pair through the configuration's setters: on a sealed
// configuration that is an errors::Panic. The entry point calls it once,
// then seals.
void SetBech32AddressPrefixes(sdk::types::Config& config);

// The module packages' registrations in their fixed order (auth, vesting,
// the chain's account kind, the Ethereum keys, the EVM, governance, staking,
// parameters, distribution, genutil, the chain's mint, IAM and punishment,
// bank, supply, crisis, slashing, upgrade, evidence, the framework mint).
// After the key packages, the framework codec, the amounts and the errors;
// every program that decodes the chain's records calls it once. Idempotent.
// kOnFirstUse leaves the sealed module codecs no other module adds to
// (vesting's, the EVM's, staking's, genutil's, both mints', bank's,
// supply's, crisis's, slashing's) to their first use, with the same
// contents; a registration one of them refuses still ends the process.
enum class ModuleCodecs : bool { kBuildNow, kOnFirstUse };
void RegisterModules(ModuleCodecs codecs = ModuleCodecs::kBuildNow);

// "$HOME/.zyxcli" and "$HOME/.zyxd"; an unset HOME expands to nothing.
std::string DefaultCLIHome();
std::string DefaultNodeHome();

}  // namespace zyx::chain::app
