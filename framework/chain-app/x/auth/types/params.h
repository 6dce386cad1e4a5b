// The auth module's parameters: their keys, defaults, validators and text.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/chain-app/x/params/subspace/subspace.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::sdk::auth::types {

inline constexpr uint64_t kDefaultMaxMemoCharacters = 256;
inline constexpr uint64_t kDefaultTxSigLimit = 7;
inline constexpr uint64_t kDefaultTxSizeCostPerByte = 0;
inline constexpr uint64_t kDefaultSigVerifyCostED25519 = 590;
inline constexpr uint64_t kDefaultSigVerifyCostSecp256k1 = 1000;

// The parameter keys in the parameter store.
inline constexpr std::string_view kKeyMaxMemoCharacters = "MaxMemoCharacters";
inline constexpr std::string_view kKeyTxSigLimit = "TxSigLimit";
inline constexpr std::string_view kKeyTxSizeCostPerByte = "TxSizeCostPerByte";
inline constexpr std::string_view kKeySigVerifyCostED25519 = "SigVerifyCostED25519";
inline constexpr std::string_view kKeySigVerifyCostSecp256k1 = "SigVerifyCostSecp256k1";

struct Params final : params::subspace::ParamSet {
  uint64_t MaxMemoCharacters = 0;
  uint64_t TxSigLimit = 0;
  uint64_t TxSizeCostPerByte = 0;
  uint64_t SigVerifyCostED25519 = 0;
  uint64_t SigVerifyCostSecp256k1 = 0;

  // The five pairs in field order, each with its validator.
  params::subspace::ParamSetPairs GetParamSetPairs() override;
  // TxSigLimit, SigVerifyCostED25519, SigVerifyCostSecp256k1,
  // MaxMemoCharacters, TxSizeCostPerByte: the first failure.
  errors::Error Validate() const;
  // Equal binary encodings.
  bool Equal(const Params& other) const;
  // "Params: \n" then one "Name: value\n" line per field.
  std::string String() const;

  ZYX_RECORD(Params, "types.Params", ZYX_F(MaxMemoCharacters, "max_memo_characters"), ZYX_F(TxSigLimit, "tx_sig_limit"),
             ZYX_F(TxSizeCostPerByte, "tx_size_cost_per_byte"), ZYX_F(SigVerifyCostED25519, "sig_verify_cost_ed25519"),
             ZYX_F(SigVerifyCostSecp256k1, "sig_verify_cost_secp256k1"))
};

Params NewParams(uint64_t max_memo, uint64_t sig_limit, uint64_t size_cost, uint64_t ed25519_cost,
                 uint64_t secp256k1_cost);
Params DefaultParams();

// The validators take a value of any type; anything but uint64_t fails with
// "invalid parameter type: %T".
errors::Error ValidateMaxMemoCharacters(const std::any& v);
errors::Error ValidateTxSigLimit(const std::any& v);
errors::Error ValidateTxSizeCostPerByte(const std::any& v);
errors::Error ValidateSigVerifyCostED25519(const std::any& v);
errors::Error ValidateSigVerifyCostSecp256k1(const std::any& v);

}  // namespace zyx::sdk::auth::types
