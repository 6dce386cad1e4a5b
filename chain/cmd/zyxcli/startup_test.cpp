#include "chain/cmd/zyxcli/startup.h"

#include <gtest/gtest.h>

#include "chain/app/app.h"
#include "chain/crypto/keys.h"
#include "chain/x/evm/types/codec.h"
#include "framework/chain-app/codec/codec.h"
#include "libs/amino/amino.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/multisig/multisig.h"
#include "framework/chain-app/types/config.h"
#include "libs/errors/errors.h"

namespace zyx::zyxcli {
namespace {

TEST(Startup, RunsEveryStepOnceAndSealsTheFrameworkCodec) {
  Startup();
  Startup();  // idempotent: a second run registers nothing twice
  // The framework codec is sealed by start-up: a later registration is a
  // broken invariant.
  EXPECT_TRUE(sdk::codec::Cdc().Sealed());
  // The address configuration is filled and sealed last.
  EXPECT_THROW(sdk::types::GetConfig().SetCoinType(1), errors::Panic);
}

}  // namespace
}  // namespace zyx::zyxcli

namespace zyx::zyxcli {
namespace {

TEST(Startup, EthereumKeysJoinEveryKeyCodec) {
  Startup();
  const chain::crypto::PrivKeySecp256k1 priv(std::vector<uint8_t>(32, 0x46));
  const auto pub = priv.PubKey();
  // Stored keys decode through the key codec and the application codec.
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
