/*
 * Builds, validates, compares and prints the auth module's parameters. The validators take a
 * std::any, so one set of functions serves both the pairs that GetParamSetPairs hands to the
 * parameter store and Params::Validate, which passes the fields directly. Each validator goes
 * through AsUint64, which settles the type before the value is judged.
 */
#include "framework/chain-app/x/auth/types/params.h"

#include <typeinfo>

#include "framework/chain-app/x/auth/types/codec.h"
#include "libs/format/format.h"

namespace zyx::sdk::auth::types {

namespace {

using params::subspace::TypeNameOf;

// The pointer form of any_cast yields null on a mismatch instead of throwing. The match is exact:
// an int64_t holding 7 is refused although its value would fit.
errors::Result<uint64_t> AsUint64(const std::any& v) {
  if (const auto* p = std::any_cast<uint64_t>(&v)) return {*p, {}};
  return {0, format::Errorf("invalid parameter type: %s", TypeNameOf(v))};
}

// The text needs one %d, filled with the rejected value. A wrong type is reported before a zero.
errors::Error NonZero(const std::any& v, std::string_view text) {
  auto n = AsUint64(v);
  if (n.err) return n.err;
  if (n.value == 0) return format::Errorf(text, n.value);
  return {};
}

}  // namespace

errors::Error ValidateMaxMemoCharacters(const std::any& v) { return NonZero(v, "invalid max memo characters: %d"); }
errors::Error ValidateTxSigLimit(const std::any& v) { return NonZero(v, "invalid tx signature limit: %d"); }
// Zero is accepted here, unlike in the other validators, because the default cost is 0.
errors::Error ValidateTxSizeCostPerByte(const std::any& v) { return AsUint64(v).err; }
errors::Error ValidateSigVerifyCostED25519(const std::any& v) {
  return NonZero(v, "invalid ED25519 signature verification cost: %d");
}
errors::Error ValidateSigVerifyCostSecp256k1(const std::any& v) {
  return NonZero(v, "invalid SECK256k1 signature verification cost: %d");
}

// All five arguments share one type, so the compiler cannot catch two that are swapped.
Params NewParams(uint64_t max_memo, uint64_t sig_limit, uint64_t size_cost, uint64_t ed25519_cost,
                 uint64_t secp256k1_cost) {
  Params p;
  p.MaxMemoCharacters = max_memo;
  p.TxSigLimit = sig_limit;
  p.TxSizeCostPerByte = size_cost;
  p.SigVerifyCostED25519 = ed25519_cost;
  p.SigVerifyCostSecp256k1 = secp256k1_cost;
  return p;
}

Params DefaultParams() {
  return NewParams(kDefaultMaxMemoCharacters, kDefaultTxSigLimit, kDefaultTxSizeCostPerByte,
                   kDefaultSigVerifyCostED25519, kDefaultSigVerifyCostSecp256k1);
}

params::subspace::ParamSetPairs Params::GetParamSetPairs() {
  using params::subspace::NewParamSetPair;
  // Each pair receives the address of a field of this object, so keep the object alive while the
  // pairs are in use.
  return {NewParamSetPair(kKeyMaxMemoCharacters, &MaxMemoCharacters, ValidateMaxMemoCharacters),
          NewParamSetPair(kKeyTxSigLimit, &TxSigLimit, ValidateTxSigLimit),
          NewParamSetPair(kKeyTxSizeCostPerByte, &TxSizeCostPerByte, ValidateTxSizeCostPerByte),
          NewParamSetPair(kKeySigVerifyCostED25519, &SigVerifyCostED25519, ValidateSigVerifyCostED25519),
          NewParamSetPair(kKeySigVerifyCostSecp256k1, &SigVerifyCostSecp256k1, ValidateSigVerifyCostSecp256k1)};
}

errors::Error Params::Validate() const {
  // Each field converts implicitly to a std::any holding uint64_t, so the type check passes here
  // and only a zero can fail.
  if (auto err = ValidateTxSigLimit(TxSigLimit)) return err;
  if (auto err = ValidateSigVerifyCostED25519(SigVerifyCostED25519)) return err;
  if (auto err = ValidateSigVerifyCostSecp256k1(SigVerifyCostSecp256k1)) return err;
  if (auto err = ValidateMaxMemoCharacters(MaxMemoCharacters)) return err;
  return ValidateTxSizeCostPerByte(TxSizeCostPerByte);
}

bool Params::Equal(const Params& other) const {
  return ModuleCdc().MustMarshalBinaryLengthPrefixed(*this) == ModuleCdc().MustMarshalBinaryLengthPrefixed(other);
}

std::string Params::String() const {
  return format::Sprintf(
      "Params: \nMaxMemoCharacters: %d\nTxSigLimit: %d\nTxSizeCostPerByte: %d\nSigVerifyCostED25519: %d\n"
      "SigVerifyCostSecp256k1: %d\n",
      MaxMemoCharacters, TxSigLimit, TxSizeCostPerByte, SigVerifyCostED25519, SigVerifyCostSecp256k1);
}

}  // namespace zyx::sdk::auth::types

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::sdk::auth::types::Params)
