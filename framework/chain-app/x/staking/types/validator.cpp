/*
 * Implements the validator record: the arithmetic between tokens and shares, the changes, and the
 * engine, text, YAML, JSON and binary forms. Tokens and DelegatorShares together set an exchange
 * rate. Delegating and undelegating move both by that rate, while RemoveTokens lowers Tokens alone
 * and so makes each share worth less. The change methods leave their object as it was and return a
 * copy, so a caller must keep the result. JSON and binary pass through mirror records whose status
 * is a plain byte, checked before it is cast back to BondStatus.
 */
#include "framework/chain-app/x/staking/types/validator.h"

#include <algorithm>

#include "core/consensus/vestragraph/types/protobuf.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/yaml_record.h"
#include "framework/chain-app/x/staking/types/errors.h"
#include "framework/chain-app/x/staking/types/internal.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::staking::types {

namespace {

using detail::ConsPubKeyText;
using detail::MustConsPubKeyText;

// Returned by MarshalJSON alone; the text and YAML forms take another path for an absent key.
ZYX_SENTINEL(ErrNoConsPubKey, "validator has no consensus pubkey")

errors::Error CheckStatus(uint8_t status) {
  // The byte is unsigned, so only the upper end needs a test. This relies on kBonded being the
  // highest status.
  if (status > static_cast<uint8_t>(BondStatus::kBonded))
    return format::Errorf("invalid validator status %d", static_cast<int>(status));
  return {};
}

// The JSON form: the record with the key as bech32 text.
struct BechValidator {
  ValAddress OperatorAddress;
  // Text instead of a key pointer, because the codec would write a pointer in its registered key
  // form.
  std::string ConsPubKey;
  bool Jailed = false;
  // Kept as a byte so that an out-of-range number can be read and refused before any cast.
  uint8_t Status = 0;
  Int Tokens;
  Dec DelegatorShares;
  staking::types::Description Description;
  int64_t UnbondingHeight = 0;
  time::Time UnbondingCompletionTime;
  staking::types::Commission Commission;
  Int MinSelfDelegation;
  ZYX_RECORD(BechValidator, "types.bechValidator", ZYX_F(OperatorAddress, "operator_address"),
             ZYX_F(ConsPubKey, "consensus_pubkey"), ZYX_F(Jailed, "jailed"), ZYX_F(Status, "status"),
             ZYX_F(Tokens, "tokens"), ZYX_F(DelegatorShares, "delegator_shares"), ZYX_F(Description, "description"),
             ZYX_F(UnbondingHeight, "unbonding_height"), ZYX_F(UnbondingCompletionTime, "unbonding_time"),
             ZYX_F(Commission, "commission"), ZYX_F(MinSelfDelegation, "min_self_delegation"))
};

}  // namespace

Validator NewValidator(ValAddress operator_address, crypto::PubKeyPtr pub_key,
                       staking::types::Description description) {
  Validator v;
  v.OperatorAddress = std::move(operator_address);
  v.ConsPubKey = std::move(pub_key);
  v.Jailed = false;
  v.Status = BondStatus::kUnbonded;
  v.Tokens = sdk::types::ZeroInt();
  v.DelegatorShares = sdk::types::ZeroDec();
  v.Description = std::move(description);
  v.UnbondingHeight = 0;
  v.UnbondingCompletionTime = time::FromUnix(0, 0);
  // Zero rates stand until SetInitialCommission returns a copy with validated ones.
  v.Commission = NewCommission(sdk::types::ZeroDec(), sdk::types::ZeroDec(), sdk::types::ZeroDec());
  v.MinSelfDelegation = sdk::types::NewInt(1);
  return v;
}

sdk::types::ConsAddress Validator::ConsAddress() const {
  // The next line would otherwise call through a null key.
  if (!ConsPubKey) return {};
  return sdk::types::ConsAddress(ConsPubKey->Address().Bytes());
}

Int Validator::BondedTokens() const { return IsBonded() ? Tokens : sdk::types::ZeroInt(); }

int64_t Validator::ConsensusPower() const { return IsBonded() ? PotentialConsensusPower() : 0; }

// Ignores the status, so it also gives an unbonded validator the power its tokens would carry once
// bonded.
int64_t Validator::PotentialConsensusPower() const { return sdk::types::TokensToConsensusPower(Tokens); }

// Shares exist but nothing backs them, as after RemoveTokens takes the last token.
// AddTokensFromDel throws in this state, so test for it first.
bool Validator::InvalidExRate() const { return Tokens.IsZero() && DelegatorShares.IsPositive(); }

// Multiplies before dividing so that rounding comes last. With 90 tokens and 100 shares, 10 shares
// give 10 × 90 / 100 = 9. DelegatorShares is the divisor and must not be zero.
Dec Validator::TokensFromShares(const Dec& shares) const { return shares.MulInt(Tokens).Quo(DelegatorShares); }

Dec Validator::TokensFromSharesTruncated(const Dec& shares) const {
  // Cuts off the excess digits: 1 share of 3 over 2 tokens ends in a 6, where the round-up form
  // ends in a 7.
  return shares.MulInt(Tokens).QuoTruncate(DelegatorShares);
}

Dec Validator::TokensFromSharesRoundUp(const Dec& shares) const {
  return shares.MulInt(Tokens).QuoRoundUp(DelegatorShares);
}

errors::Result<Dec> Validator::SharesFromTokens(const Int& amount) const {
  if (Tokens.IsZero()) return {sdk::types::ZeroDec(), ErrInsufficientShares()};
  // The inverse of TokensFromShares: with 90 tokens and 100 shares, 9 tokens give 100 × 9 / 90 =
  // 10 shares. The check above keeps the divisor from being zero.
  return {DelegatorShares.MulInt(amount).QuoInt(Tokens), {}};
}

errors::Result<Dec> Validator::SharesFromTokensTruncated(const Int& amount) const {
  if (Tokens.IsZero()) return {sdk::types::ZeroDec(), ErrInsufficientShares()};
  return {DelegatorShares.MulInt(amount).QuoTruncate(Tokens.ToDec()), {}};
}

// Touches the status only; the unbonding height and completion time stay as they were and are the
// caller's to set.
Validator Validator::UpdateStatus(BondStatus status) const {
  Validator v = *this;
  v.Status = status;
  return v;
}

errors::Result<Validator> Validator::SetInitialCommission(const staking::types::Commission& commission) const {
  if (auto err = commission.Validate()) return {*this, err};
  Validator v = *this;
  v.Commission = commission;
  return {v, {}};
}

// Issues at the current rate, so existing holders neither gain nor lose: adding 9 tokens to 90
// tokens and 100 shares issues 10, and 99 over 110 is still 0.9 a share.
Validator::WithShares Validator::AddTokensFromDel(const Int& amount) const {
  Dec issued;
  if (DelegatorShares.IsZero()) {
    // The first delegation sets the exchange rate: one share per token.
    issued = amount.ToDec();
  } else {
    auto r = SharesFromTokens(amount);
    // Reached when shares exist but Tokens is zero: no rate can price the new tokens.
    if (r.err) throw errors::Panic(r.err);
    issued = r.value;
  }
  Validator v = *this;
  v.Tokens = Tokens.Add(amount);
  v.DelegatorShares = DelegatorShares.Add(issued);
  return {std::move(v), std::move(issued)};
}

// Leaves DelegatorShares alone, so all holders bear the loss in proportion: taking 10 from 100
// tokens over 100 shares leaves each share worth 0.9.
Validator Validator::RemoveTokens(const Int& amount) const {
  if (amount.IsNegative())
    throw errors::Panic(format::Sprintf("should not happen: trying to remove negative tokens %v", amount));
  if (amount.GT(Tokens))
    throw errors::Panic(format::Sprintf("should not happen: only have %v tokens, trying to remove %v", Tokens, amount));
  Validator v = *this;
  v.Tokens = Tokens.Sub(amount);
  return v;
}

Validator::WithTokens Validator::RemoveDelShares(const Dec& shares) const {
  Validator v = *this;
  const Dec remaining = DelegatorShares.Sub(shares);
  Int issued;
  if (remaining.IsZero()) {
    // The last holder takes whatever rounding left behind.
    issued = Tokens;
    // Tokens must reach zero together with the shares; leftover tokens would belong to nobody, and
    // the next delegation would start again at one for one.
    v.Tokens = sdk::types::ZeroInt();
  } else {
    // Only whole tokens leave, and the fraction stays with the remaining holders. Removing 10 of
    // 100 shares over 95 tokens is worth 9.5, so 9 are released and 86 tokens back the other 90
    // shares.
    issued = TokensFromShares(shares).TruncateInt();
    v.Tokens = Tokens.Sub(issued);
    // Asking for 110 shares when 100 exist over 90 tokens would release 99 and leave -9, which
    // stops here.
    if (v.Tokens.IsNegative()) throw errors::Panic("attempting to remove more tokens than available in validator");
  }
  v.DelegatorShares = remaining;
  return {std::move(v), std::move(issued)};
}

abci::types::ValidatorUpdate Validator::ABCIValidatorUpdate() const {
  abci::types::ValidatorUpdate u;
  u.PubKey = vestragraph::types::cv2pb.PubKey(ConsPubKey);
  // ConsensusPower is zero unless bonded, so for other statuses this equals the zero update below.
  u.Power = ConsensusPower();
  return u;
}

abci::types::ValidatorUpdate Validator::ABCIValidatorUpdateZero() const {
  abci::types::ValidatorUpdate u;
  u.PubKey = vestragraph::types::cv2pb.PubKey(ConsPubKey);
  // In ABCI a power of 0 tells the engine to drop the validator, whatever its status says here.
  u.Power = 0;
  return u;
}

namespace {

bool KeysEqual(const crypto::PubKeyPtr& a, const crypto::PubKeyPtr& b) {
  // Two absent keys count as equal and one absent key as different; either way no null key is
  // dereferenced.
  if (!a || !b) return !a && !b;
  return a->Equals(*b);
}

}  // namespace

// Jailed, the unbonding height and time and the minimum self-delegation are not compared, so
// records that differ only there count as equivalent.
bool Validator::TestEquivalent(const Validator& o) const {
  return KeysEqual(ConsPubKey, o.ConsPubKey) && OperatorAddress.Bytes() == o.OperatorAddress.Bytes() &&
         Status == o.Status && IntEqual(Tokens, o.Tokens) && DecEqual(DelegatorShares, o.DelegatorShares) &&
         Description.Equal(o.Description) && Commission.Equal(o.Commission);
}

std::string Validator::String() const {
  // The status is printed by name here, whereas the JSON form carries its number.
  return format::Sprintf(
      "Validator\n"
      "  Operator Address:           %s\n"
      "  Validator Consensus Pubkey: %s\n"
      "  Jailed:                     %v\n"
      "  Status:                     %s\n"
      "  Tokens:                     %s\n"
      "  Delegator Shares:           %s\n"
      "  Description:                %s\n"
      "  Unbonding Height:           %d\n"
      "  Unbonding Completion Time:  %v\n"
      "  Minimum Self Delegation:    %v\n"
      "  Commission:                 %s",
      OperatorAddress.String(), MustConsPubKeyText(ConsPubKey), Jailed, sdk::types::BondStatusString(Status),
      Tokens.String(), DelegatorShares.String(), Description.String(), UnbondingHeight, UnbondingCompletionTime,
      MinSelfDelegation.String(), Commission.String());
}

errors::Result<std::string> Validator::MarshalJSON() const {
  // UnmarshalJSON insists on a readable bech32 key, so a record written without one could not be
  // read back.
  if (!ConsPubKey) return {std::string(), ErrNoConsPubKey()};
  auto key = ConsPubKeyText(ConsPubKey);
  if (key.err) return {std::string(), key.err};
  BechValidator b;
  b.OperatorAddress = OperatorAddress;
  b.ConsPubKey = key.value;
  b.Jailed = Jailed;
  b.Status = static_cast<uint8_t>(Status);
  b.Tokens = Tokens;
  b.DelegatorShares = DelegatorShares;
  b.Description = Description;
  b.UnbondingHeight = UnbondingHeight;
  b.UnbondingCompletionTime = UnbondingCompletionTime;
  b.Commission = Commission;
  b.MinSelfDelegation = MinSelfDelegation;
  return amino::json::MarshalJSON(sdk::codec::Cdc(), b);
}

errors::Error Validator::UnmarshalJSON(std::string_view json) {
  BechValidator b;
  if (auto err = amino::json::UnmarshalJSON(sdk::codec::Cdc(), json, &b)) return err;
  // Must come before the cast to BondStatus further down, which would accept any byte.
  if (auto err = CheckStatus(b.Status)) return err;
  auto key = sdk::types::GetPubKeyFromBech32(sdk::types::kBech32PubKeyTypeConsPub, b.ConsPubKey);
  if (key.err) return key.err;
  // Members are assigned only from here on, after every step that can return an error, so a
  // refused text changes nothing. A new check belongs above this line.
  OperatorAddress = std::move(b.OperatorAddress);
  ConsPubKey = std::move(key.value);
  Jailed = b.Jailed;
  Status = static_cast<BondStatus>(b.Status);
  Tokens = std::move(b.Tokens);
  DelegatorShares = std::move(b.DelegatorShares);
  Description = std::move(b.Description);
  UnbondingHeight = b.UnbondingHeight;
  UnbondingCompletionTime = b.UnbondingCompletionTime;
  Commission = std::move(b.Commission);
  MinSelfDelegation = std::move(b.MinSelfDelegation);
  return {};
}

// Ignores the name asked for and always answers with the key's text, so it suits the ConsPubKey
// field alone.
sdk::types::YAMLNode Validator::Amino::YAMLField(std::string_view, errors::Error&) const {
  return sdk::types::YAMLNode::Text(MustConsPubKeyText(ConsPubKey));
}

errors::Result<std::string> Validator::MarshalYAML() const { return sdk::types::RecordYAML(*this); }

// Copies field by field. A new member has to be added here, in Amino and in UnmarshalAmino, or it
// is lost on the way through the store.
errors::Result<Validator::Amino> Validator::MarshalAmino() const {
  Amino a;
  a.OperatorAddress = OperatorAddress;
  a.ConsPubKey = ConsPubKey;
  a.Jailed = Jailed;
  a.Status = static_cast<uint8_t>(Status);
  a.Tokens = Tokens;
  a.DelegatorShares = DelegatorShares;
  a.Description = Description;
  a.UnbondingHeight = UnbondingHeight;
  a.UnbondingCompletionTime = UnbondingCompletionTime;
  a.Commission = Commission;
  a.MinSelfDelegation = MinSelfDelegation;
  return a;
}

errors::Error Validator::UnmarshalAmino(Amino a) {
  // A status outside the three would make the record unprintable later.
  if (auto err = CheckStatus(a.Status)) return err;
  // The mirror wraps the address for the codec; addr takes it out again.
  OperatorAddress = std::move(a.OperatorAddress.addr);
  ConsPubKey = std::move(a.ConsPubKey);
  Jailed = a.Jailed;
  Status = static_cast<BondStatus>(a.Status);
  Tokens = std::move(a.Tokens);
  DelegatorShares = std::move(a.DelegatorShares);
  Description = std::move(a.Description);
  UnbondingHeight = a.UnbondingHeight;
  UnbondingCompletionTime = a.UnbondingCompletionTime;
  Commission = std::move(a.Commission);
  MinSelfDelegation = std::move(a.MinSelfDelegation);
  return {};
}

errors::Result<Validator> UnmarshalValidator(const amino::Codec& cdc, std::span<const uint8_t> value) {
  Validator v;
  // Returns a fresh Validator on failure, so a partly decoded one never reaches the caller.
  if (auto err = cdc.UnmarshalBinaryLengthPrefixed(value, &v)) return {Validator(), err};
  return v;
}

Validator MustUnmarshalValidator(const amino::Codec& cdc, std::span<const uint8_t> value) {
  return errors::Must(UnmarshalValidator(cdc, value));
}

errors::Result<std::vector<uint8_t>> MarshalValidator(const amino::Codec& cdc, const Validator& v) {
  return cdc.MarshalBinaryLengthPrefixed(v);
}

// Compares the raw bytes from the left, not the bech32 text; an address that is a prefix of
// another comes first.
bool Validators::Less(size_t i, size_t j) const {
  const auto& a = items[i].OperatorAddress.Bytes();
  const auto& b = items[j].OperatorAddress.Bytes();
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

void Validators::Swap(size_t i, size_t j) { std::swap(items[i], items[j]); }

void Validators::Sort() {
  // The same order as Less, written on elements because std::sort passes those and not indexes;
  // change the two together. The sort is not stable, so entries with equal addresses may end up in
  // either order.
  std::sort(items.begin(), items.end(), [](const Validator& a, const Validator& b) {
    const auto& x = a.OperatorAddress.Bytes();
    const auto& y = b.OperatorAddress.Bytes();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
  });
}

std::vector<std::shared_ptr<const ValidatorI>> Validators::ToSDKValidators() const {
  std::vector<std::shared_ptr<const ValidatorI>> out;
  out.reserve(items.size());
  // Each pointer owns a copy, so later changes to items do not show through the returned list,
  // which may outlive this object.
  for (const auto& v : items) out.push_back(std::make_shared<const Validator>(v));
  return out;
}

std::string Validators::String() const {
  std::string out;
  for (const auto& v : items) out += v.String() + "\n";
  // Trimming drops the last line feed, so it only separates entries; an empty list gives an empty
  // string.
  return std::string(strings::TrimSpace(out));
}

}  // namespace zyx::sdk::staking::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::Validator)
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::Validators)
