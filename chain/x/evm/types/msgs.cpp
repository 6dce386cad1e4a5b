/*
 * Checks, encodes and hashes two chain messages whose sign bytes are their own sorted JSON.
 * GetSignBytes goes through SortedSignBytes for both, and GetMsgs returns a copy of the message as
 * its only element. MarshalAmino and UnmarshalAmino move the fields to and from a separate Amino
 * record, so a new field has to be added in both directions.
 */
#include "chain/x/evm/types/msgs.h"

#include "chain/x/evm/types/codec.h"
#include "chain/x/evm/types/errors.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/sort_json.h"
#include "libs/amino/json/json.h"
#include "libs/bigint/bytes.h"
#include "libs/crypto/keccak/keccak.h"
#include "libs/ethereum/rlp.h"
#include "libs/amino/json/register.h"

namespace zyx::chain::evm::types {
namespace {

namespace sdkerrors = ::zyx::sdk::types::errors;

// The keys are sorted so that signer and verifier get the same bytes whatever the field order. Any
// change to a message's JSON form changes what is signed.
template <class M>
std::vector<uint8_t> SortedSignBytes(const M& msg) {
  const std::string sorted = sdk::types::MustSortJSON(amino::json::MustMarshalJSON(ModuleCdc(), msg));
  return {sorted.begin(), sorted.end()};
}

// A nil value has no number to print in hexadecimal, so its own text is used.
std::string HexOf(const Int& v) { return v.IsNil() ? v.String() : bigint::HexText(v.BigInt()); }

}  // namespace

errors::Error MsgVelmor::ValidateBasic() const {
  // An unset price is refused like zero or a negative one, while an unset amount passes the check
  // below.
  if (Price.IsNil() || !Price.IsPositive()) {
    return NewValidationError(format::Sprintf("Price must be positive: %s", HexOf(Price)));
  }
  if (!Amount.IsNil() && Amount.IsNegative()) {
    return NewValidationError(format::Sprintf("amount cannot be negative: %s", HexOf(Amount)));
  }
  return {};
}

std::vector<uint8_t> MsgVelmor::GetSignBytes() const { return SortedSignBytes(*this); }

std::vector<std::shared_ptr<sdk::types::Msg>> MsgVelmor::GetMsgs() const {
  return {std::make_shared<MsgVelmor>(*this)};
}

std::optional<ethereum::Address> MsgVelmor::To() const {
  if (!Recipient) return std::nullopt;
  return ethereum::BytesToAddress(Recipient->Bytes());
}

// Hashes a list of seven items, with an empty list in second and fifth place. A missing recipient
// is the empty string. The result is not cached, so it follows later changes.
ethereum::Hash MsgVelmor::Hash() const {
  namespace rlp = ethereum::rlp;
  const rlp::Bytes empty_list = rlp::EncodeList({});
  return zyx::crypto::keccak::Keccak256(rlp::EncodeList({
      rlp::EncodeUint(AccountNonce),
      empty_list,
      rlp::EncodeUint(GasLimit),
      Recipient ? rlp::EncodeBytes(Recipient->Bytes()) : rlp::EncodeBytes({}),
      empty_list,
      rlp::EncodeBytes(Payload),
      rlp::EncodeBytes(From.Bytes()),
  }));
}

errors::Result<MsgVelmor::Amino> MsgVelmor::MarshalAmino() const {
  Amino a;
  a.AccountNonce = AccountNonce;
  a.Price = Price;
  a.GasLimit = GasLimit;
  if (Recipient) a.Recipient = AminoAddress<AccAddress>(*Recipient);
  a.Amount = Amount;
  a.Payload = Payload;
  a.From = From;
  return a;
}

errors::Error MsgVelmor::UnmarshalAmino(Amino a) {
  AccountNonce = a.AccountNonce;
  Price = a.Price;
  GasLimit = a.GasLimit;
  // Cleared first so that a reused message does not keep its old recipient when the record has
  // none.
  Recipient.reset();
  if (a.Recipient) Recipient = std::move(a.Recipient->addr);
  Amount = a.Amount;
  Payload = std::move(a.Payload);
  From = std::move(a.From.addr);
  return {};
}

errors::Error MsgSetAccName::ValidateBasic() const {
  // The length must match exactly: shorter and longer names are both refused.
  if (Name.size() != kAccNameLength) {
    return sdkerrors::Wrapf(sdkerrors::ErrInvalidRequest(), "name length must be %d", kAccNameLength);
  }
  return {};
}

std::vector<uint8_t> MsgSetAccName::GetSignBytes() const { return SortedSignBytes(*this); }

std::vector<std::shared_ptr<sdk::types::Msg>> MsgSetAccName::GetMsgs() const {
  return {std::make_shared<MsgSetAccName>(*this)};
}

// The values are matched by position, so their order must follow the fields of Amino.
errors::Result<MsgSetAccName::Amino> MsgSetAccName::MarshalAmino() const { return Amino{AccountNonce, Name, Owner}; }

errors::Error MsgSetAccName::UnmarshalAmino(Amino a) {
  AccountNonce = a.AccountNonce;
  Name = std::move(a.Name);
  Owner = std::move(a.Owner.addr);
  return {};
}

}  // namespace zyx::chain::evm::types

// Printed through the interface they implement.
ZYX_RECORD_DEFINE(zyx::chain::evm::types::MsgVelmor)
ZYX_RECORD_DEFINE(zyx::chain::evm::types::MsgSetAccName)

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::chain::evm::types::MsgVelmor)
ZYX_AMINO_DEFINE(zyx::chain::evm::types::MsgSetAccName)
