#include "chain/cmd/zyxcli/startup.h"

#include <gtest/gtest.h>

#include <typeindex>

#include "chain/app/app.h"
#include "chain/crypto/keys.h"
#include "chain/x/evm/types/codec.h"
#include "core/consensus/vestragraph/codecs/codecs.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "framework/chain-app/x/bank/types/types.h"
#include "framework/chain-app/x/distribution/types/keys.h"
#include "framework/chain-app/x/distribution/types/msgs.h"
#include "framework/chain-app/x/genutil/types/codec.h"
#include "framework/chain-app/codec/codec.h"
#include "libs/amino/amino.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/multisig/multisig.h"
#include "framework/chain-app/types/config.h"
#include "libs/errors/errors.h"
#include "framework/chain-app/crypto/keys/info.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::zyxcli {
namespace {

TEST(Startup, RunsEveryStepOnceAndSealsTheFrameworkCodec) {
  Startup();
  Startup();  // idempotent: a second run registers nothing twice
  // The framework codec is sealed by start-up: a later registration is a
  // broken invariant.
  EXPECT_TRUE(sdk::codec::Cdc().Sealed());
  // The address configuration holds the chain's prefixes and the default
  // coin type and path, and is sealed: a change is a broken invariant.
  const sdk::types::Config& config = sdk::types::GetConfig();
  EXPECT_EQ(config.GetBech32AccountAddrPrefix(), "zyx");
  EXPECT_EQ(config.GetBech32AccountPubPrefix(), "zyxpub");
  EXPECT_EQ(config.GetBech32ValidatorAddrPrefix(), "zyxvaloper");
  EXPECT_EQ(config.GetBech32ValidatorPubPrefix(), "zyxvaloperpub");
  EXPECT_EQ(config.GetBech32ConsensusAddrPrefix(), "zyxvalcons");
  EXPECT_EQ(config.GetBech32ConsensusPubPrefix(), "zyxvalconspub");
  EXPECT_EQ(config.GetCoinType(), 118u);
  EXPECT_EQ(config.GetFullFundraiserPath(), "44'/118'/0'/0/0");
  EXPECT_EQ(testsupport::PanicText([] { sdk::types::GetConfig().SetBech32PrefixForAccount("abc", "abcpub"); }),
            "Config is sealed");
  EXPECT_THROW(chain::app::SetBech32AddressPrefixes(sdk::types::GetConfig()), errors::Panic);
  EXPECT_THROW(sdk::types::GetConfig().SetCoinType(1), errors::Panic);
  // The keybase stores entries with the application codec.
  EXPECT_EQ(sdk::crypto::keys::CryptoCdc(), AppCodec());
}

}  // namespace
}  // namespace zyx::zyxcli

namespace zyx::zyxcli {
namespace {

TEST(Startup, EthereumKeysJoinEveryKeyCodec) {
  Startup();
  const chain::crypto::PrivKeySecp256k1 priv(std::vector<uint8_t>(32, 0x46));
  const auto pub = priv.PubKey();
  // A stored private key decodes as the chain's type through the key codec
  // (the keybase's) and through the application codec.
  auto stored = crypto::encoding::amino::PrivKeyFromBytes(priv.Bytes());
  ASSERT_FALSE(stored.err) << stored.err.Text();
  EXPECT_NE(std::dynamic_pointer_cast<const chain::crypto::PrivKeySecp256k1>(stored.value), nullptr);
  crypto::PrivKeyPtr priv_via_app;
  ASSERT_FALSE(AppCodec()->UnmarshalBinaryBare(priv.Bytes(), &priv_via_app));
  EXPECT_TRUE(priv_via_app->Equals(priv));
  // Stored public keys decode through the key codec and the application codec.
  auto decoded = crypto::encoding::amino::PubKeyFromBytes(pub->Bytes());
  ASSERT_FALSE(decoded.err) << decoded.err.Text();
  EXPECT_TRUE(decoded.value->Equals(*pub));
  auto app = chain::app::MakeCodec();
  crypto::PubKeyPtr via_app;
  ASSERT_FALSE(app->UnmarshalBinaryBare(pub->Bytes(), &via_app));
  EXPECT_TRUE(via_app->Equals(*pub));
  // A threshold key with an Ethereum member has a bare form and an address.
  auto multi = crypto::multisig::NewPubKeyMultisigThreshold(1, {pub});
  EXPECT_FALSE(multi->Bytes().empty());
  EXPECT_EQ(multi->Address().size(), 20u);
  EXPECT_TRUE(chain::evm::types::ModuleCdc().Sealed());
}

}  // namespace
}  // namespace zyx::zyxcli

namespace zyx::zyxcli {
namespace {

// The client leaves the sealed package codecs to their first use. Each must
// still build after the whole start-up has run (the address configuration
// sealed, the open codecs filled): the node's start-up, which builds every
// one of them, run on top of the client's, proves it, and the codecs it
// built are those the client's first uses get.
TEST(Startup, CodecsLeftToTheirFirstUseBuildAfterStartUp) {
  Startup();
  const amino::Codec* bank = &sdk::bank::types::ModuleCdc();
  vestragraph::codecs::RegisterKeys();
  vestragraph::codecs::RegisterEngine();
  chain::app::RegisterModules();
  EXPECT_EQ(&sdk::bank::types::ModuleCdc(), bank);
  namespace distribution = sdk::distribution::types;
  for (const amino::Codec* cdc :
       {bank, &vestragraph::types::Cdc(), &sdk::genutil::types::ModuleCdc(), &sdk::codec::Cdc(),
        &chain::evm::types::ModuleCdc(), &distribution::ModuleCdc(distribution::Copy::kChain),
        &distribution::ModuleCdc(distribution::Copy::kFramework)}) {
    EXPECT_TRUE(cdc->Sealed());
  }
  // A codec made late holds the key types: a key reads back through it.
  const auto pub = crypto::ed25519::GenPrivKey().PubKey();
  crypto::PubKeyPtr via_genutil;
  ASSERT_FALSE(sdk::genutil::types::ModuleCdc().UnmarshalBinaryBare(pub->Bytes(), &via_genutil));
  EXPECT_TRUE(via_genutil->Equals(*pub));
  // Distribution's copies differ by one message, made late as at start.
  const std::type_index fund = typeid(distribution::MsgFundCommunityPool);
  EXPECT_NE(distribution::ModuleCdc(distribution::Copy::kChain).ConcreteByType(fund), nullptr);
  EXPECT_EQ(distribution::ModuleCdc(distribution::Copy::kFramework).ConcreteByType(fund), nullptr);
}

}  // namespace
}  // namespace zyx::zyxcli
