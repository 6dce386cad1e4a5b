// The registrations the application needs, in the client's start-up order
// (the key packages, the framework codec, the ABCI schema, the amounts and
// errors, auth and the modules, the chain's accounts and Ethereum keys, the
// EVM, then the address prefixes, sealed); the engine's and the client's
// own (commands, keybase, REST documentation) are left out.
#include <mutex>

#include "chain/app/app.h"
#include "chain/crypto/keys.h"
#include "chain/testutil/nodeapp/nodeapp.h"
#include "chain/types/main_account.h"
#include "chain/x/evm/contracts/contracts.h"
#include "chain/x/evm/types/codec.h"
#include "chain/x/evm/types/errors.h"
#include "chain/x/iam/types/codec.h"
#include "chain/x/mint/types/mint.h"
#include "chain/x/punishment/types/types.h"
#include "core/abci/types/registry.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/config.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/startup.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/vesting/types/codec.h"
#include "framework/chain-app/x/bank/types/types.h"
#include "framework/chain-app/x/crisis/types/types.h"
#include "framework/chain-app/x/distribution/types/keys.h"
#include "framework/chain-app/x/evidence/types/evidence.h"
#include "framework/chain-app/x/genutil/types/codec.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/mint/types/minter.h"
#include "framework/chain-app/x/params/types/codec.h"
#include "framework/chain-app/x/slashing/types/keys.h"
#include "framework/chain-app/x/staking/types/codec.h"
#include "framework/chain-app/x/staking/types/errors.h"
#include "framework/chain-app/x/supply/types/supply.h"
#include "framework/chain-app/x/upgrade/types/proposal.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/crypto/sr25519/keys.h"
#include "libs/rand/random.h"

namespace zyx::chain::testutil::nodeapp {

void Startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    rand::RegisterRand();
    ::zyx::crypto::ed25519::RegisterCodec();
    ::zyx::crypto::sr25519::RegisterCodec();
    ::zyx::crypto::secp256k1::RegisterCodec();
    ::zyx::crypto::multisig::RegisterCodec();
    ::zyx::crypto::encoding::amino::RegisterCodec();
    sdk::codec::RegisterCodec();
    abci::types::RegisterTypes();
    sdk::types::RegisterAmounts();
    sdk::types::errors::RegisterErrors();
    chain::app::RegisterModules();
    sdk::types::Config& config = sdk::types::GetConfig();
    chain::app::SetBech32AddressPrefixes(config);
    config.Seal();
  });
}

}  // namespace zyx::chain::testutil::nodeapp
