#include <mutex>

#include "chain/app/app.h"
#include "chain/crypto/keys.h"
#include "chain/types/main_account.h"
#include "chain/x/evm/types/codec.h"
#include "chain/x/evm/types/errors.h"
#include "chain/x/iam/types/codec.h"
#include "chain/x/mint/types/mint.h"
#include "chain/x/punishment/types/types.h"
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
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/multisig/multisig.h"

namespace zyx::chain::app {
namespace {

// The Ethereum-style keys join codecs other packages own, once.
void RegisterEthereumKeys() {
  static std::once_flag once;
  std::call_once(once, [] {
    chain::crypto::RegisterPackageCodec();
    chain::crypto::RegisterCodec(sdk::auth::types::ModuleCdc());
    ::zyx::crypto::encoding::amino::RegisterKeyType<chain::crypto::PubKeySecp256k1>(chain::crypto::PubKeyAminoName);
    ::zyx::crypto::encoding::amino::RegisterKeyType<chain::crypto::PrivKeySecp256k1>(chain::crypto::PrivKeyAminoName);
    ::zyx::crypto::multisig::RegisterMemberKeyType<chain::crypto::PubKeySecp256k1>(chain::crypto::PubKeyAminoName);
  });
}

}  // namespace

void RegisterModules(ModuleCodecs codecs) {
  const bool now = codecs == ModuleCodecs::kBuildNow;
  sdk::auth::types::RegisterModuleCodec();
  // The modules: vesting accounts on their own codec and on auth's, then
  // governance (before any module adds proposal contents), then staking.
  if (now) sdk::auth::vesting::types::RegisterVestingCodec();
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
  // The EVM types: the transaction-data codec and the sealed module codec.
  // The system contracts' ABIs are parsed by their first look-up.
  if (now) chain::evm::types::RegisterModuleCodec();
  sdk::gov::types::RegisterModule();
  sdk::staking::types::RegisterErrors();
  if (now) sdk::staking::types::RegisterModuleCodec();
  // Parameter-change proposals join governance's valid types and codec;
  // genutil's codec takes the staking messages and the auth types.
  sdk::params::types::RegisterModule();
  // Distribution, both copies: errors once, codecs, "CommunityPoolSpend" with gov.
  sdk::distribution::types::RegisterModule(
      now ? sdk::distribution::types::Codecs::kBuildNow : sdk::distribution::types::Codecs::kOnFirstUse);
  if (now) sdk::genutil::types::RegisterModuleCodec();
  // The chain's mint (sealed, key types only), IAM and punishment (open).
  if (now) chain::mint::types::RegisterModuleCodec();
  chain::iam::types::RegisterModuleCodec();
  chain::punishment::types::RegisterModuleCodec();
  // Bank, supply (its module account joins auth's codec first), crisis and
  // slashing: errors and sealed codecs.
  if (now) {
    sdk::bank::types::RegisterModule();
    sdk::supply::types::RegisterModule();
    sdk::crisis::types::RegisterModule();
    sdk::slashing::types::RegisterModule();
  } else {
    sdk::bank::types::RegisterErrors();
    sdk::supply::types::RegisterAuthAccountTypes();
    sdk::crisis::types::RegisterErrors();
    sdk::slashing::types::RegisterErrors();
  }
  // Outside the module list but set up all the same: the upgrade proposal
  // kinds join governance, evidence (open codec), the framework mint.
  sdk::upgrade::types::RegisterModule();
  sdk::evidence::types::RegisterModule();
  if (now) sdk::mint::types::RegisterModuleCodec();
}

}  // namespace zyx::chain::app
