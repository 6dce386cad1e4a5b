#include "chain/cmd/zyxcli/startup.h"

#include "chain/app/app.h"
#include "chain/cmd/zyxcli/root.h"
#include "chain/types/main_account.h"
#include "chain/x/evm/types/errors.h"
#include "chain/x/iam/types/codec.h"
#include "chain/x/mint/types/mint.h"
#include "chain/x/punishment/types/types.h"
#include "framework/chain-app/client/lcd/swagger.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/abci/types/registry.h"
#include "core/consensus/vestragraph/mempool/codec.h"
#include "core/consensus/vestragraph/p2p/codec.h"
#include "core/consensus/vestragraph/p2p/conn/packets.h"
#include "core/consensus/vestragraph/rpc/grpc/types.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/version/version.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/crypto/keys/info.h"
#include "framework/chain-app/types/config.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/vesting/types/codec.h"
#include "framework/chain-app/x/genutil/types/codec.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/params/types/codec.h"
#include "framework/chain-app/x/staking/types/codec.h"
#include "framework/chain-app/x/staking/types/errors.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/startup.h"
#include "framework/chain-iavl/common/random.h"
#include "libs/bip39/bip39.h"
#include "libs/crypto/ed25519/ed25519.h"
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

void Startup() {
  // The order is fixed: the process random source first; each key package's
  // codec; the key-registration codec and the sealed framework codec; the
  // word-list check; the bit-array pattern; then the later subsystems.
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
  // peer-to-peer codec, the peer links' codec (key types and packets), then
  // the mempool reactor's.
  vestragraph::version::RegisterVersion();
  vestragraph::types::RegisterTypes();
  vestragraph::p2p::RegisterCodec();
  vestragraph::p2p::conn::RegisterCodec();
  vestragraph::mempool::RegisterCodec();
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
  sdk::gov::types::RegisterModule();
  sdk::staking::types::RegisterErrors();
  sdk::staking::types::RegisterModuleCodec();
  // Parameter-change proposals join governance's valid types and codec;
  // genutil's codec takes the staking messages and the auth types.
  sdk::params::types::RegisterModule();
  sdk::genutil::types::RegisterModuleCodec();
  // The chain's mint (sealed, key types only), IAM and punishment (open).
  chain::mint::types::RegisterModuleCodec();
  chain::iam::types::RegisterModuleCodec();
  chain::punishment::types::RegisterModuleCodec();
  // The REST server's API documentation archive.
  sdk::client::lcd::RegisterSwaggerUI();
  // Last: filling the address configuration seals it.
  sdk::types::RegisterAddressConfig();
}

int Run(int argc, char** argv) {
  std::shared_ptr<const amino::Codec> cdc = chain::app::MakeCodec();
  auto root = RootCmd(cdc);
  root->SetArgs(cli::Args(argv + (argc > 0 ? 1 : 0), argv + argc));
  int code = 0;
  auto exec = cli::PrepareMainCmd(root, "VL", chain::app::DefaultCLIHome());
  exec.exit = [&code](int c) { code = c; };
  exec.Execute();
  return code;
}

}  // namespace zyx::zyxcli
