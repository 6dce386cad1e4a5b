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

// The Ethereum-style keys join codecs other packages own, once.
void RegisterEthereumKeys() {
  static std::once_flag once;
  std::call_once(once, [] {
    chain::crypto::RegisterPackageCodec();
    chain::crypto::RegisterCodec(sdk::auth::types::ModuleCdc());
    crypto::encoding::amino::RegisterKeyType<chain::crypto::PubKeySecp256k1>(chain::crypto::PubKeyAminoName);
    crypto::encoding::amino::RegisterKeyType<chain::crypto::PrivKeySecp256k1>(chain::crypto::PrivKeyAminoName);
    crypto::multisig::RegisterMemberKeyType<chain::crypto::PubKeySecp256k1>(chain::crypto::PubKeyAminoName);
  });
}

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
  sdk::auth::types::RegisterModuleCodec();
  // The modules: vesting accounts on their own codec and on auth's, then
  // governance (before any module adds proposal contents), then staking.
  sdk::auth::vesting::types::RegisterVestingCodec();
  sdk::auth::vesting::types::RegisterAuthAccountTypes();
  // The chain's own account kind on auth's codec, and the EVM module's
  // state and chain-configuration errors.
  chain::types::RegisterCodec();
  chain::evm::types::RegisterErrors();
  // The Ethereum-style keys: their package codec, auth's codec, the key
  // codec, public then private key (the keyring decodes stored keys with
  // it, so Ethereum keys read back as the chain's type; it takes each type
  // once), and the threshold keys' codec (so a threshold key with such a
  // member has Bytes and an address).
  RegisterEthereumKeys();
  // The EVM types: the transaction-data codec and the sealed module codec;
  // the system contracts' ABIs.
  chain::evm::types::RegisterModuleCodec();
  chain::evm::contracts::RegisterContracts();
  sdk::gov::types::RegisterModule();
  sdk::staking::types::RegisterErrors();
  sdk::staking::types::RegisterModuleCodec();
  // Parameter-change proposals join governance's valid types and codec;
  // genutil's codec takes the staking messages and the auth types.
  sdk::params::types::RegisterModule();
  // Distribution, both copies: errors once, codecs, "CommunityPoolSpend" with gov.
  sdk::distribution::types::RegisterModule();
  sdk::genutil::types::RegisterModuleCodec();
  // The chain's mint (sealed, key types only), IAM and punishment (open).
  chain::mint::types::RegisterModuleCodec();
  chain::iam::types::RegisterModuleCodec();
  chain::punishment::types::RegisterModuleCodec();
  // Bank, supply (its module account joins auth's codec first), crisis and
  // slashing: errors and sealed codecs.
  sdk::bank::types::RegisterModule();
  sdk::supply::types::RegisterModule();
  sdk::crisis::types::RegisterModule();
  sdk::slashing::types::RegisterModule();
  // Outside the module list but set up all the same: the upgrade proposal
  // kinds join governance, evidence (open codec), the framework mint, the
  // simulation defaults.
  sdk::upgrade::types::RegisterModule();
  sdk::evidence::types::RegisterModule();
  sdk::mint::types::RegisterModuleCodec();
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

cli::Executor PrepareRoot() {
  return cli::PrepareMainCmd(RootCmd(AppCodec()), "VL", chain::app::DefaultCLIHome());
}

int Run(int argc, char** argv) {
  auto exec = PrepareRoot();
  exec.command->SetArgs(cli::Args(argv + (argc > 0 ? 1 : 0), argv + argc));
  int code = 0;
  exec.exit = [&code](int c) { code = c; };
  static_cast<void>(exec.Execute());  // it reports the error and hands its exit code to `exit` above
  return code;
}

}  // namespace zyx::zyxcli
