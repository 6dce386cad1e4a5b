// The slashing module's names, store keys, query request records, errors
// and codec. The node keeps a validator's signing info under
// 0x01 ‖ consensus address, length-prefixed binary; the client reads it
// straight from the "slashing" store.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "framework/chain-app/types/address.h"
#include "libs/amino/amino.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::sdk::slashing::types {

inline constexpr std::string_view kModuleName = "slashing";
inline constexpr std::string_view kStoreKey = "slashing";
inline constexpr std::string_view kRouterKey = "slashing";
inline constexpr std::string_view kQuerierRoute = "slashing";
inline constexpr const char* kDefaultCodespace = "slashing";

inline constexpr const char* kQueryParameters = "parameters";
inline constexpr const char* kQuerySigningInfo = "signingInfo";
inline constexpr const char* kQuerySigningInfos = "signingInfos";

inline constexpr uint8_t kValidatorSigningInfoKey = 0x01;
inline constexpr uint8_t kValidatorMissedBlockBitArrayKey = 0x02;
inline constexpr uint8_t kAddrPubkeyRelationKey = 0x03;

// 0x01 followed by the address bytes, in a new buffer.
std::vector<uint8_t> GetValidatorSigningInfoKey(const sdk::types::ConsAddress& addr);

// The request of custom/slashing/signingInfo: {"ConsAddress": bech32}.
struct QuerySigningInfoParams {
  sdk::types::ConsAddress ConsAddress;
  ZYX_RECORD(QuerySigningInfoParams, "types.QuerySigningInfoParams", ZYX_F(ConsAddress))
};

// The request of custom/slashing/signingInfos: {"Page":"1","Limit":"0"}.
struct QuerySigningInfosParams {
  int64_t Page = 0;
  int64_t Limit = 0;
  ZYX_RECORD(QuerySigningInfosParams, "types.QuerySigningInfosParams", ZYX_F(Page), ZYX_F(Limit))
};

// Registers the seven errors under "slashing" once. Idempotent.
void RegisterErrors();
errors::Error ErrNoValidatorForAddress();         // 1
errors::Error ErrBadValidatorAddr();              // 2
errors::Error ErrValidatorJailed();               // 3
errors::Error ErrValidatorNotJailed();            // 4
errors::Error ErrMissingSelfDelegation();         // 5
errors::Error ErrSelfDelegationTooLowToUnjail();  // 6
errors::Error ErrNoSigningInfoFound();            // 7

// MsgUnjail as "halden-sdk/MsgUnjail".
void RegisterCodec(amino::Codec& cdc);
// A new codec, RegisterCodec, the key types, sealed. Idempotent.
void RegisterModuleCodec();
const amino::Codec& ModuleCdc();
// RegisterErrors, then RegisterModuleCodec.
void RegisterModule();

}  // namespace zyx::sdk::slashing::types
