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
#include "core/consensus/vestragraph/rpc/grpc/client.h"
#include "framework/chain-app/client/keys/utils.h"
#include "framework/chain-app/client/lcd/swagger.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "core/abci/types/registry.h"
#include "core/consensus/vestragraph/blockchain/messages.h"
#include "core/consensus/vestragraph/consensus/messages.h"
#include "core/consensus/vestragraph/mempool/codec.h"
#include "core/consensus/vestragraph/p2p/codec.h"
#include "core/consensus/vestragraph/p2p/conn/packets.h"
#include "core/consensus/vestragraph/p2p/pex/messages.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "core/consensus/vestragraph/rpc/grpc/types.h"
#include "core/consensus/vestragraph/state/state.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/version/version.h"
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
#include "libs/bip39/bip39.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/amino/json/register.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/multisig/bitarray/bitarray.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/crypto/sr25519/keys.h"
#include "libs/cli/command.h"
#include "libs/cli/setup.h"
#include "libs/errors/errors.h"
#include "libs/rand/random.h"
#include "libs/state-db/cv-db/registry.h"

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
  // The order is fixed: the process random source first; each key package's
  // codec; the key-registration codec and the sealed framework codec; the
  // word-list check; the bit-array pattern; then the later subsystems; the
  // application codec for the keybase; the address configuration, sealed.
  // Every step is idempotent.
  rand::RegisterRand();
  crypto::ed25519::RegisterCodec();
  crypto::sr25519::RegisterCodec();
  crypto::secp256k1::RegisterCodec();
  crypto::multisig::RegisterCodec();
  crypto::encoding::amino::RegisterCodec();
  sdk::codec::RegisterCodec();
  bip39::RegisterWordList();
  crypto::multisig::bitarray::RegisterPattern();
  iavl::common::RegisterRand();
  state_db::cv_db::RegisterBackends();
  // The application-interface schema, then the broadcast schema that
  // imports it.
  abci::types::RegisterTypes();
  vestragraph::rpc::grpc::RegisterTypes();
  // The engine: its release history before anything reads the release, the
  // engine codec (with the event queries and the key-type table), the
  // peer-to-peer codec, the peer links' codec (key types and packets), the
  // peer exchange's messages, the mempool reactor's, then the chain state's
  // and the block store's codecs (key types), the consensus gossip codec
  // (messages, then key types) and the private validator files' codec (key
  // types).
  vestragraph::version::RegisterVersion();
  vestragraph::types::RegisterTypes();
  vestragraph::p2p::RegisterCodec();
  vestragraph::p2p::conn::RegisterCodec();
  vestragraph::p2p::pex::RegisterCodec();
  vestragraph::mempool::RegisterCodec();
  vestragraph::state::RegisterCodec();
  vestragraph::store::RegisterCodec();
  vestragraph::consensus::RegisterCodec();
  vestragraph::blockchain::RegisterCodec();
  vestragraph::privval::RegisterCodec();
  sdk::types::RegisterAmounts();
  sdk::types::errors::RegisterErrors();
  sdk::crypto::keys::RegisterCryptoCdc();
  // The modules, in their fixed order.
  chain::app::RegisterModules();
  sdk::simulation::RegisterDefaults();
  // The REST server's API documentation archive.
  sdk::client::lcd::RegisterSwaggerUI();
  // The application codec, made once every module's types can be
  // registered: stored key entries and the key commands' output use it.
  sdk::crypto::keys::SetCryptoCdc(AppCodec());
  sdk::client::keys::SetKeysCdc(AppCodec());
  // Last: the chain's address prefixes, then sealed for the process.
  SealAddressConfig();
}

CodecPtr AppCodec() {
  static const CodecPtr cdc = chain::app::MakeCodec();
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
