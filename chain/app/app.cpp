/*
 * Builds the application codec from the chain's module list and supplies the address prefixes and
 * home directories a program sets up with. RegisterAppTypes holds the whole sequence of
 * registrations: MakeCodec runs it at once, while MakeCodecOnFirstUse hands the function over to
 * run later, so a type added there reaches both kinds of codec. That sequence starts from
 * ModuleBasics, a single list shared by its callers. The codecs share no state with one another.
 */
#include "chain/app/app.h"

#include <cstdlib>

#include "chain/crypto/keys.h"
#include "chain/types/main_account.h"
#include "chain/x/distribution/module.h"
#include "chain/x/evm/module.h"
#include "chain/x/iam/module.h"
#include "chain/x/mint/module.h"
#include "chain/x/punishment/module.h"
#include "framework/chain-app/crypto/keys/info.h"
#include "framework/chain-app/x/auth/module.h"
#include "framework/chain-app/x/bank/module.h"
#include "framework/chain-app/x/crisis/module.h"
#include "framework/chain-app/x/genutil/module.h"
#include "framework/chain-app/x/gov/module.h"
#include "framework/chain-app/x/params/client/proposal_handler.h"
#include "framework/chain-app/x/params/module.h"
#include "framework/chain-app/x/slashing/module.h"
#include "framework/chain-app/x/staking/module.h"
#include "framework/chain-app/x/supply/module.h"
#include "framework/chain-app/types/tx_msg.h"
#include "framework/chain-app/types/config.h"
#include "libs/amino/deferred_codec.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::chain::app {

namespace module = sdk::types::module;

// The list is a function-local static: the first call builds it, even when several threads arrive
// together, and later calls return the same object.
const module::BasicManager& ModuleBasics() {
  // The chain's modules in the application's order; the manager keys them
  // by name. Governance carries two proposal kinds: parameter changes, then
  // community-pool spends. The chain's own mint and distribution stand in
  // for the framework's.
  static const module::BasicManager basics = module::NewBasicManager({
      std::make_shared<sdk::genutil::AppModuleBasic>(),
      std::make_shared<sdk::auth::AppModuleBasic>(),
      std::make_shared<sdk::bank::AppModuleBasic>(),
      std::make_shared<sdk::staking::AppModuleBasic>(),
      std::make_shared<chain::mint::AppModuleBasic>(),
      std::make_shared<chain::distribution::AppModuleBasic>(),
      std::make_shared<sdk::gov::AppModuleBasic>(sdk::gov::NewAppModuleBasic(
          {sdk::params::client::ProposalHandler(), chain::distribution::ProposalHandler()})),
      std::make_shared<sdk::params::AppModuleBasic>(),
      std::make_shared<sdk::supply::AppModuleBasic>(),
      std::make_shared<sdk::crisis::AppModuleBasic>(),
      std::make_shared<sdk::slashing::AppModuleBasic>(),
      std::make_shared<chain::evm::AppModuleBasic>(),
      std::make_shared<chain::iam::AppModuleBasic>(),
      std::make_shared<chain::punishment::AppModuleBasic>(),
  });
  return basics;
}

namespace {
// Must run once per codec, because a codec panics when a type is registered on it twice. The order
// is part of the result too, since the printed type table follows it.
void RegisterAppTypes(amino::Codec& cdc) {
  ModuleBasics().RegisterCodec(cdc);
  sdk::crypto::keys::RegisterCodec(cdc);
  sdk::types::RegisterCodec(cdc);
  zyx::crypto::encoding::amino::RegisterAmino(cdc);
  // The Ethereum-style keys the keybase makes and accounts carry, then the
  // chain's own account kind beside auth's.
  chain::crypto::RegisterCodec(cdc);
  cdc.RegisterConcrete<chain::types::MainAccount>(chain::types::kMainAccountName);
}
}  // namespace

std::shared_ptr<amino::Codec> MakeCodec() {
  auto cdc = std::make_shared<amino::Codec>();
  RegisterAppTypes(*cdc);
  return cdc;
}

// Passes the function itself, not a filled codec. RegisterAppTypes needs nothing but the codec it
// is given, so it can run at whatever moment the first use comes.
std::shared_ptr<amino::Codec> MakeCodecOnFirstUse() { return amino::MakeCodecOnFirstUse(RegisterAppTypes); }

void SetBech32AddressPrefixes(sdk::types::Config& config) {
  config.SetBech32PrefixForAccount(kBech32PrefixAccAddr, kBech32PrefixAccPub);
  config.SetBech32PrefixForValidator(kBech32PrefixValAddr, kBech32PrefixValPub);
  config.SetBech32PrefixForConsensusNode(kBech32PrefixConsAddr, kBech32PrefixConsPub);
}

namespace {
// Joins by plain concatenation, so dir must bring its own leading slash: "/home/alice" and
// "/.zyxd" give "/home/alice/.zyxd". The null test is needed because a std::string cannot be built
// from a null pointer. HOME is read again on each call, so a later change to it is seen.
std::string UnderHome(const char* dir) {
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + dir;
}
}  // namespace

std::string DefaultCLIHome() { return UnderHome("/.zyxcli"); }
std::string DefaultNodeHome() { return UnderHome("/.zyxd"); }

}  // namespace zyx::chain::app
