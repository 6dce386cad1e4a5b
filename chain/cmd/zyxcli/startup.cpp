#include "chain/cmd/zyxcli/startup.h"

#include "chain/app/app.h"
#include "chain/crypto/keys.h"
#include "chain/cmd/zyxcli/root.h"
#include "chain/types/main_account.h"
#include "chain/x/evm/contracts/contracts.h"
#include "chain/x/evm/types/codec.h"
#include "chain/x/evm/types/errors.h"
#include "chain/x/iam/types/codec.h"
#include "chain/x/mint/types/mint.h"
#include "chain/x/punishment/types/types.h"
#include "framework/chain-app/client/keys/utils.h"
#include "framework/chain-app/client/lcd/swagger.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "core/consensus/vestragraph/codecs/codecs.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/crypto/keys/info.h"
#include "framework/chain-app/types/config.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/vesting/types/codec.h"
#include "framework/chain-app/x/bank/types/types.h"
#include "framework/chain-app/x/crisis/types/types.h"
#include "framework/chain-app/x/distribution/types/keys.h"
#include "framework/chain-app/x/genutil/types/codec.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/params/types/codec.h"
#include "framework/chain-app/x/staking/types/codec.h"
#include "framework/chain-app/x/staking/types/errors.h"
#include "framework/chain-app/x/slashing/types/keys.h"
#include "framework/chain-app/x/supply/types/supply.h"
#include "framework/chain-app/x/evidence/types/evidence.h"
#include "framework/chain-app/x/mint/types/minter.h"
#include "framework/chain-app/x/simulation/transition_matrix.h"
#include "framework/chain-app/x/upgrade/types/proposal.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/startup.h"
#include "framework/chain-iavl/common/random.h"
#include "libs/amino/json/register.h"
#include "libs/crypto/multisig/bitarray/bitarray.h"
#include "libs/cli/command.h"
#include "libs/cli/setup.h"
#include "libs/errors/errors.h"

namespace zyx::zyxcli {
namespace {

void SealAddressConfig() {
  static std::once_flag once;
  std::call_once(once, [] {
    sdk::types::Config& config = sdk::types::GetConfig();
    chain::app::SetBech32AddressPrefixes(config);
    config.Seal();
  });
}

}  // namespace

void Startup() {
  // The order is fixed: the process random source and the key codecs other
  // packages add to (the engine's list); the bit-array pattern; then the
  // later subsystems; the application codec for the keybase; the address
  // configuration, sealed. Every step is idempotent. The sealed package
  // codecs no other package adds to (the key packages', the framework's,
  // the engine's, most modules') are made by their first use: most runs of
  // the client need few of them, and making them was a third of its
  // start-up. The word list is split and checked by its first use (bip39),
  // the system contracts' ABIs parsed by their first look-up.
  vestragraph::codecs::RegisterKeys(vestragraph::codecs::PackageCodecs::kOnFirstUse);
  crypto::multisig::bitarray::RegisterPattern();
  iavl::common::RegisterRand();
  // The database backends, the ABCI and broadcast schemas, the engine's
  // release history (its codecs on first use).
  vestragraph::codecs::RegisterEngine(vestragraph::codecs::PackageCodecs::kOnFirstUse);
  sdk::types::RegisterAmounts();
  sdk::types::errors::RegisterErrors();
  sdk::crypto::keys::RegisterCryptoCdc();
  // The modules, in their fixed order.
  chain::app::RegisterModules(chain::app::ModuleCodecs::kOnFirstUse);
  sdk::simulation::RegisterDefaults();
  // The REST server's API documentation archive.
  sdk::client::lcd::RegisterSwaggerUI();
  // The application codec, once every module's types can be registered:
  // stored key entries and the key commands' output use it. Its
  // registrations are made by its first use (most commands, `version` and
  // `help` among them, encode nothing; making it was a third of the
  // registration work of every run).
  sdk::crypto::keys::SetCryptoCdc(AppCodec());
  sdk::client::keys::SetKeysCdc(AppCodec());
  // Last: the chain's address prefixes, then sealed for the process.
  SealAddressConfig();
}

CodecPtr AppCodec() {
  static const CodecPtr cdc = chain::app::MakeCodecOnFirstUse();
  return cdc;
}

cli::Executor PrepareRoot() { return cli::PrepareMainCmd(RootCmd(AppCodec()), "VL", chain::app::DefaultCLIHome()); }

int Run(int argc, char** argv) {
  auto exec = PrepareRoot();
  exec.command->SetArgs(cli::Args(argv + (argc > 0 ? 1 : 0), argv + argc));
  int code = 0;
  exec.exit = [&code](int c) { code = c; };
  static_cast<void>(exec.Execute());  // it reports the error and hands its exit code to `exit` above
  return code;
}

}  // namespace zyx::zyxcli
