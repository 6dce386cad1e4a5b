/*
 * Builds, checks, signs and encodes the five staking messages. The New functions only fill in
 * fields, so a bad value is not noticed until ValidateBasic, which returns the first failed check.
 * Sign bytes are the sorted codec JSON of the whole message. For the codec, MarshalAmino copies a
 * message into a plain record with wrapped addresses and UnmarshalAmino moves such a record back.
 * MsgCreateValidator also has its own JSON reader and writer, because its consensus key appears
 * there as bech32 text.
 */
#include "framework/chain-app/x/staking/types/msgs.h"

#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/sort_json.h"
#include "framework/chain-app/types/yaml_record.h"
#include "framework/chain-app/x/staking/types/codec.h"
#include "framework/chain-app/x/staking/types/errors.h"
#include "framework/chain-app/x/staking/types/internal.h"
#include "framework/chain-app/x/staking/types/keys.h"
#include "libs/amino/json/json.h"
#include "libs/json/json.h"
#include "libs/strings/ascii.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::staking::types {

namespace sdkerrors = ::zyx::sdk::types::errors;
using sdk::types::AccAddress;
using sdk::types::Coin;
using sdk::types::RecordYAML;
using sdk::types::ToYAMLNode;
using sdk::types::ValAddress;
using sdk::types::YAMLNode;

namespace {

using detail::MustConsPubKeyText;

// The signature covers these exact bytes, so they must not depend on the order in which fields are
// declared: the JSON is sorted after it is encoded. Both steps are the Must variants, so a failure
// does not come back to the caller as an error value.
template <class M>
std::vector<uint8_t> SignBytesOf(const M& msg) {
  const std::string sorted = sdk::types::MustSortJSON(amino::json::MustMarshalJSON(ModuleCdc(), msg));
  return {sorted.begin(), sorted.end()};
}

// An amount that was never set counts as not positive.
bool Positive(const sdk::types::Int& v) { return !v.IsNil() && v.IsPositive(); }

// The checks MsgDelegate and MsgUndelegate share, with the error for an
// amount that is not positive.
errors::Error CheckDelegationMsg(const AccAddress& del, const ValAddress& val, const Coin& amount,
                                 const errors::Error& bad_amount) {
  // The checks run in a fixed order, so a message with several faults reports the first: with an
  // empty delegator and a zero amount the caller sees the delegator error. The caller supplies the
  // amount error because that is the one result in which the two messages differ.
  if (del.Empty()) return ErrEmptyDelegatorAddr();
  if (val.Empty()) return ErrEmptyValidatorAddr();
  if (!Positive(amount.amount)) return bad_amount;
  return {};
}

// Returned by MsgCreateValidator::MarshalJSON when the key pointer is null.
ZYX_SENTINEL(ErrNoConsensusPubKey, "create validator message has no consensus pubkey")

}  // namespace

// ---------------------------------------------------------------- MsgCreateValidator

MsgCreateValidator NewMsgCreateValidator(ValAddress val_addr, crypto::PubKeyPtr pub_key, Coin self_delegation,
                                         staking::types::Description description, CommissionRates commission,
                                         sdk::types::Int min_self_delegation) {
  // Nothing is checked here; a null key or an unset amount is stored as given.
  MsgCreateValidator m;
  m.Description = std::move(description);
  m.Commission = std::move(commission);
  m.MinSelfDelegation = std::move(min_self_delegation);
  // The delegator is made from the operator's bytes, so this has to come before val_addr is moved
  // from on the next line. In the other order the delegator would be read from a moved-from
  // address.
  m.DelegatorAddress = AccAddress(val_addr.Bytes());
  m.ValidatorAddress = std::move(val_addr);
  m.PubKey = std::move(pub_key);
  m.Value = std::move(self_delegation);
  return m;
}

std::string MsgCreateValidator::Route() const { return std::string(kRouterKey); }
std::string MsgCreateValidator::Type() const { return std::string(kTypeMsgCreateValidator); }

// A message that passes ValidateBasic has equal bytes in both addresses and so yields one signer.
// Two signers come out only for a message whose addresses differ, which ValidateBasic refuses.
std::vector<AccAddress> MsgCreateValidator::GetSigners() const {
  std::vector<AccAddress> signers{DelegatorAddress};
  if (DelegatorAddress.Bytes() != ValidatorAddress.Bytes()) signers.emplace_back(ValidatorAddress.Bytes());
  return signers;
}

std::vector<uint8_t> MsgCreateValidator::GetSignBytes() const { return SignBytesOf(*this); }

// Cheap checks that need nothing but the message itself. Emptiness is tested before the addresses
// are compared, so two empty addresses, which would compare equal, are still refused.
errors::Error MsgCreateValidator::ValidateBasic() const {
  if (DelegatorAddress.Empty()) return ErrEmptyDelegatorAddr();
  if (ValidatorAddress.Empty()) return ErrEmptyValidatorAddr();
  // The two addresses have different types, so the raw bytes are compared.
  if (DelegatorAddress.Bytes() != ValidatorAddress.Bytes()) return ErrBadValidatorAddr();
  if (!Positive(Value.amount)) return ErrBadDelegationAmount();
  if (Description.Empty()) return sdkerrors::Wrap(sdkerrors::ErrInvalidRequest(), "empty description");
  if (Commission.Empty()) return sdkerrors::Wrap(sdkerrors::ErrInvalidRequest(), "empty commission");
  // Rates set only in part are refused here too, as "empty commission".
  if (auto err = Commission.Validate()) return err;
  // This has to come before the comparison below, which needs a minimum that is set. Value.amount
  // was already found positive above, so both sides of LT are then real numbers.
  if (!Positive(MinSelfDelegation)) return ErrMinSelfDelegationInvalid();
  // The minimum itself is allowed: with a minimum of 10, a value of 10 passes and a value of 9 is
  // refused.
  if (Value.amount.LT(MinSelfDelegation)) return ErrSelfDelegationBelowMinimum();
  return {};
}

// Writes the members by hand in a fixed order, the same as in the record declaration. A change to
// a field here needs the matching change in UnmarshalJSON, which reads these keys by name.
errors::Result<std::string> MsgCreateValidator::MarshalJSON() const {
  // MustConsPubKeyText gives "" for a null key, so without this check a message lacking its key
  // would be written with an empty pubkey text instead of failing.
  if (!PubKey) return ErrNoConsensusPubKey();
  json::Writer w;
  w.BeginObject();
  w.Key("description");
  w.BeginObject();
  w.Key("moniker");
  w.String(Description.Moniker);
  w.Key("identity");
  w.String(Description.Identity);
  w.Key("website");
  w.String(Description.Website);
  w.Key("security_contact");
  w.String(Description.SecurityContact);
  w.Key("details");
  w.String(Description.Details);
  w.EndObject();
  w.Key("commission");
  w.BeginObject();
  w.Key("rate");
  // The decimal's MarshalJSON already gives finished JSON, so it goes in raw; String would quote
  // it a second time. The same holds for the integer amounts below.
  w.Raw(Commission.Rate.MarshalJSON());
  w.Key("max_rate");
  w.Raw(Commission.MaxRate.MarshalJSON());
  w.Key("max_change_rate");
  w.Raw(Commission.MaxChangeRate.MarshalJSON());
  w.EndObject();
  w.Key("min_self_delegation");
  w.Raw(MinSelfDelegation.MarshalJSON());
  w.Key("delegator_address");
  w.String(DelegatorAddress.String());
  w.Key("validator_address");
  w.String(ValidatorAddress.String());
  w.Key("pubkey");
  // The null key was handled above, so what can still fail here is the bech32 encoding of a
  // present key, and that throws instead of returning an error.
  w.String(MustConsPubKeyText(PubKey));
  w.Key("value");
  w.BeginObject();
  w.Key("denom");
  w.String(Value.denom);
  w.Key("amount");
  w.Raw(Value.amount.MarshalJSON());
  w.EndObject();
  w.EndObject();
  return w.Take();
}

// Splits the object into its members, decodes each one by key, and turns the key text into a
// public key at the end.
errors::Error MsgCreateValidator::UnmarshalJSON(std::string_view text) {
  auto members = json::ObjectMembers(text, "types.msgCreateValidatorJSON");
  if (members.err) return members.err;
  const amino::Codec& cdc = ModuleCdc();
  // Everything is decoded into this local message and moved into *this as the last step, so the
  // error returns before that leave the object untouched.
  MsgCreateValidator m;
  // Stays empty when the member is missing or null.
  std::string pubkey;
  // Keys match without regard to ASCII case and a later member wins, as a
  // plain JSON reader does; unknown keys are skipped.
  auto is = [](const json::Member& mem, std::string_view key) { return strings::EqualFoldAscii(mem.key, key); };
  for (const auto& mem : members.value) {
    errors::Error err;
    if (is(mem, "description")) {
      err = amino::json::UnmarshalJSON(cdc, mem.raw, &m.Description);
    } else if (is(mem, "commission")) {
      err = amino::json::UnmarshalJSON(cdc, mem.raw, &m.Commission);
    } else if (is(mem, "min_self_delegation")) {
      err = m.MinSelfDelegation.UnmarshalJSON(mem.raw);
    } else if (is(mem, "delegator_address")) {
      err = m.DelegatorAddress.UnmarshalJSON(mem.raw);
    } else if (is(mem, "validator_address")) {
      err = m.ValidatorAddress.UnmarshalJSON(mem.raw);
    } else if (is(mem, "pubkey")) {
      // A null is skipped, so it does not clear a key text that an earlier pubkey member gave.
      if (!json::IsNull(mem.raw)) {
        auto s = json::ParseString(mem.raw, "string");
        if (s.err) return s.err;
        pubkey = std::move(s.value);
      }
    } else if (is(mem, "value")) {
      err = amino::json::UnmarshalJSON(cdc, mem.raw, &m.Value);
    }
    // The first member that fails ends the read; later members are not looked at.
    if (err) return err;
  }
  // Decoding waits until the loop is over, so only the last pubkey text counts, and a missing one
  // reaches the decoder as empty text and is refused there.
  auto key = sdk::types::GetPubKeyFromBech32(sdk::types::kBech32PubKeyTypeConsPub, pubkey);
  if (key.err) return key.err;
  m.PubKey = std::move(key.value);
  *this = std::move(m);
  return {};
}

// Neither parameter is used: whichever field the writer asks about, the answer is the key text. A
// null key gives "", and a key that cannot be encoded throws.
sdk::types::YAMLNode MsgCreateValidator::YAMLField(std::string_view, errors::Error&) const {
  return YAMLNode::Text(MustConsPubKeyText(PubKey));
}

// Returns the result with its error, unlike the other messages, whose MarshalYAML passes it
// through errors::Must.
errors::Result<std::string> MsgCreateValidator::MarshalYAML() const { return RecordYAML(*this); }

// The values are matched to the Amino struct by position, so this list must follow the order of
// its declaration.
errors::Result<MsgCreateValidator::Amino> MsgCreateValidator::MarshalAmino() const {
  return Amino{Description, Commission, MinSelfDelegation, DelegatorAddress, ValidatorAddress, PubKey, Value};
}

// The two addresses are taken out of their wrappers through addr. No content is checked, so a
// decoded message still has to go through ValidateBasic.
errors::Error MsgCreateValidator::UnmarshalAmino(Amino a) {
  Description = std::move(a.Description);
  Commission = std::move(a.Commission);
  MinSelfDelegation = std::move(a.MinSelfDelegation);
  DelegatorAddress = std::move(a.DelegatorAddress.addr);
  ValidatorAddress = std::move(a.ValidatorAddress.addr);
  PubKey = std::move(a.PubKey);
  Value = std::move(a.Value);
  return {};
}

// ---------------------------------------------------------------- MsgEditValidator

MsgEditValidator NewMsgEditValidator(ValAddress val_addr, staking::types::Description description,
                                     std::optional<Dec> new_rate,
                                     std::optional<sdk::types::Int> new_min_self_delegation) {
  // An empty optional is passed on as it is and means that the value stays unchanged, which
  // differs from an optional holding zero.
  MsgEditValidator m;
  m.Description = std::move(description);
  m.ValidatorAddress = std::move(val_addr);
  m.CommissionRate = std::move(new_rate);
  m.MinSelfDelegation = std::move(new_min_self_delegation);
  return m;
}

std::string MsgEditValidator::Route() const { return std::string(kRouterKey); }
std::string MsgEditValidator::Type() const { return std::string(kTypeMsgEditValidator); }
// The message has no delegator field, so the operator's bytes, recast as an account address, name
// the one signer.
std::vector<AccAddress> MsgEditValidator::GetSigners() const { return {AccAddress(ValidatorAddress.Bytes())}; }
std::vector<uint8_t> MsgEditValidator::GetSignBytes() const { return SignBytesOf(*this); }

// The optional fields are checked only when present, so an edit that changes just the description
// passes with both of them absent.
errors::Error MsgEditValidator::ValidateBasic() const {
  if (ValidatorAddress.Empty()) return ErrEmptyValidatorAddr();
  if (Description.Empty()) return sdkerrors::Wrap(sdkerrors::ErrInvalidRequest(), "empty description");
  // Absent is accepted, but a minimum that is present must be above zero: a present 0 or an unset
  // number is refused.
  if (MinSelfDelegation && !Positive(*MinSelfDelegation)) return ErrMinSelfDelegationInvalid();
  if (CommissionRate) {
    // Both ends are allowed: 0 and 1 pass, while 1.01 and -0.01 are refused. IsNil stands first so
    // that the short-circuit keeps an unset rate away from the comparisons.
    const Dec& r = *CommissionRate;
    // A rate present but never set cannot be compared: refused as out of range.
    if (r.IsNil() || r.GT(sdk::types::OneDec()) || r.IsNegative()) {
      return sdkerrors::Wrap(sdkerrors::ErrInvalidRequest(), "commission rate must be between 0 and 1 (inclusive)");
    }
  }
  return {};
}

std::string MsgEditValidator::MarshalYAML() const { return errors::Must(RecordYAML(*this)); }

// Absent optionals are copied as absent, so the encoded form still tells "unchanged" from a given
// value.
errors::Result<MsgEditValidator::Amino> MsgEditValidator::MarshalAmino() const {
  return Amino{Description, ValidatorAddress, CommissionRate, MinSelfDelegation};
}

errors::Error MsgEditValidator::UnmarshalAmino(Amino a) {
  Description = std::move(a.Description);
  ValidatorAddress = std::move(a.ValidatorAddress.addr);
  CommissionRate = std::move(a.CommissionRate);
  MinSelfDelegation = std::move(a.MinSelfDelegation);
  return {};
}

// ---------------------------------------------------------------- MsgDelegate

MsgDelegate NewMsgDelegate(AccAddress del_addr, ValAddress val_addr, Coin amount) {
  // The delegator and the operator are independent here, unlike in NewMsgCreateValidator, where
  // one is derived from the other.
  MsgDelegate m;
  m.DelegatorAddress = std::move(del_addr);
  m.ValidatorAddress = std::move(val_addr);
  m.Amount = std::move(amount);
  return m;
}

std::string MsgDelegate::Route() const { return std::string(kRouterKey); }
std::string MsgDelegate::Type() const { return std::string(kTypeMsgDelegate); }
std::vector<AccAddress> MsgDelegate::GetSigners() const { return {DelegatorAddress}; }
std::vector<uint8_t> MsgDelegate::GetSignBytes() const { return SignBytesOf(*this); }
// A zero, negative or unset amount gives ErrBadDelegationAmount; MsgUndelegate reports the same
// case as ErrBadSharesAmount.
errors::Error MsgDelegate::ValidateBasic() const {
  return CheckDelegationMsg(DelegatorAddress, ValidatorAddress, Amount, ErrBadDelegationAmount());
}
std::string MsgDelegate::MarshalYAML() const { return errors::Must(RecordYAML(*this)); }

// Uses the record shared with MsgUndelegate, so a change to DelegationMsgFields alters the
// encoding of both messages.
errors::Result<DelegationMsgFields> MsgDelegate::MarshalAmino() const {
  return DelegationMsgFields{DelegatorAddress, ValidatorAddress, Amount};
}

errors::Error MsgDelegate::UnmarshalAmino(DelegationMsgFields a) {
  DelegatorAddress = std::move(a.DelegatorAddress.addr);
  ValidatorAddress = std::move(a.ValidatorAddress.addr);
  Amount = std::move(a.Amount);
  return {};
}

// ---------------------------------------------------------------- MsgUndelegate

MsgUndelegate NewMsgUndelegate(AccAddress del_addr, ValAddress val_addr, Coin amount) {
  MsgUndelegate m;
  m.DelegatorAddress = std::move(del_addr);
  m.ValidatorAddress = std::move(val_addr);
  m.Amount = std::move(amount);
  return m;
}

std::string MsgUndelegate::Route() const { return std::string(kRouterKey); }
std::string MsgUndelegate::Type() const { return std::string(kTypeMsgUndelegate); }
std::vector<AccAddress> MsgUndelegate::GetSigners() const { return {DelegatorAddress}; }
std::vector<uint8_t> MsgUndelegate::GetSignBytes() const { return SignBytesOf(*this); }
// Runs the same checks in the same order as MsgDelegate and differs only in the error for the
// amount.
errors::Error MsgUndelegate::ValidateBasic() const {
  return CheckDelegationMsg(DelegatorAddress, ValidatorAddress, Amount, ErrBadSharesAmount());
}
std::string MsgUndelegate::MarshalYAML() const { return errors::Must(RecordYAML(*this)); }

// Has the same fields as MsgDelegate's form, so the content alone does not tell the two messages
// apart.
errors::Result<DelegationMsgFields> MsgUndelegate::MarshalAmino() const {
  return DelegationMsgFields{DelegatorAddress, ValidatorAddress, Amount};
}

errors::Error MsgUndelegate::UnmarshalAmino(DelegationMsgFields a) {
  DelegatorAddress = std::move(a.DelegatorAddress.addr);
  ValidatorAddress = std::move(a.ValidatorAddress.addr);
  Amount = std::move(a.Amount);
  return {};
}

// ---------------------------------------------------------------- MsgBeginRedelegate

MsgBeginRedelegate NewMsgBeginRedelegate(AccAddress del_addr, ValAddress val_src_addr, ValAddress val_dst_addr,
                                         Coin amount) {
  // Source and destination have the same type, so the compiler does not notice arguments given in
  // the wrong order: the source comes first.
  MsgBeginRedelegate m;
  m.DelegatorAddress = std::move(del_addr);
  m.ValidatorSrcAddress = std::move(val_src_addr);
  m.ValidatorDstAddress = std::move(val_dst_addr);
  m.Amount = std::move(amount);
  return m;
}

std::string MsgBeginRedelegate::Route() const { return std::string(kRouterKey); }
std::string MsgBeginRedelegate::Type() const { return std::string(kTypeMsgBeginRedelegate); }
// Only the delegator signs; neither validator is asked.
std::vector<AccAddress> MsgBeginRedelegate::GetSigners() const { return {DelegatorAddress}; }
std::vector<uint8_t> MsgBeginRedelegate::GetSignBytes() const { return SignBytesOf(*this); }

// An empty source and an empty destination give the same error, so the caller cannot tell from it
// which one was missing. Amounts follow the rule of MsgUndelegate, including its error.
errors::Error MsgBeginRedelegate::ValidateBasic() const {
  if (DelegatorAddress.Empty()) return ErrEmptyDelegatorAddr();
  if (ValidatorSrcAddress.Empty()) return ErrEmptyValidatorAddr();
  if (ValidatorDstAddress.Empty()) return ErrEmptyValidatorAddr();
  if (!Positive(Amount.amount)) return ErrBadSharesAmount();
  return {};
}

std::string MsgBeginRedelegate::MarshalYAML() const { return errors::Must(RecordYAML(*this)); }

// The two validator addresses sit side by side with the same type. Swapping them would still
// compile and would reverse the direction of the redelegation in the encoded form.
errors::Result<MsgBeginRedelegate::Amino> MsgBeginRedelegate::MarshalAmino() const {
  return Amino{DelegatorAddress, ValidatorSrcAddress, ValidatorDstAddress, Amount};
}

// Mirrors MarshalAmino field by field, and the source and destination must keep their places here
// too.
errors::Error MsgBeginRedelegate::UnmarshalAmino(Amino a) {
  DelegatorAddress = std::move(a.DelegatorAddress.addr);
  ValidatorSrcAddress = std::move(a.ValidatorSrcAddress.addr);
  ValidatorDstAddress = std::move(a.ValidatorDstAddress.addr);
  Amount = std::move(a.Amount);
  return {};
}

}  // namespace zyx::sdk::staking::types

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::sdk::staking::types::MsgCreateValidator)
ZYX_RECORD_DEFINE(zyx::sdk::staking::types::MsgEditValidator)
ZYX_RECORD_DEFINE(zyx::sdk::staking::types::MsgDelegate)
ZYX_RECORD_DEFINE(zyx::sdk::staking::types::MsgUndelegate)
ZYX_RECORD_DEFINE(zyx::sdk::staking::types::MsgBeginRedelegate)

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::MsgCreateValidator)
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::MsgEditValidator)
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::MsgDelegate)
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::MsgUndelegate)
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::MsgBeginRedelegate)
