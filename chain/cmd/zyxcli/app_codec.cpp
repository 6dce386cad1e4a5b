/*
 * Fills one amino codec with the module records, key entries and key types the command-line client
 * encodes and decodes.
 */
#include "chain/cmd/zyxcli/app_codec.h"

#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/vesting/types/codec.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/staking/types/codec.h"
#include "framework/chain-app/crypto/keys/info.h"
#include "framework/chain-app/types/tx_msg.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::zyxcli {

// Keeps nothing between calls: a type added to one returned codec is unknown to the next, so
// callers that must agree share one pointer.
std::shared_ptr<amino::Codec> MakeCodec() {
  auto cdc = std::make_shared<amino::Codec>();
  sdk::types::RegisterCodec(*cdc);
  sdk::auth::types::RegisterCodec(*cdc);
  sdk::auth::vesting::types::RegisterCodec(*cdc);
  sdk::staking::types::RegisterCodec(*cdc);
  sdk::gov::types::RegisterCodec(*cdc);
  sdk::crypto::keys::RegisterCodec(*cdc);
  crypto::encoding::amino::RegisterAmino(*cdc);
  return cdc;
}

}  // namespace zyx::zyxcli
