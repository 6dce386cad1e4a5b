/*
 * Builds, checks and encodes the two messages by which a main account manages a sub-account. The
 * New functions fill in the fields unchecked and leave checking to ValidateBasic. Both messages
 * share one address check and one sign-bytes helper, and their Amino methods convert to and from
 * the record that the codec writes.
 */
#include "chain/x/iam/types/msgs.h"

#include "chain/x/iam/types/codec.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/sort_json.h"
#include "libs/amino/json/json.h"

namespace zyx::chain::iam::types {

namespace sdkerrors = ::zyx::sdk::types::errors;

namespace {

template <class M>
std::vector<uint8_t> SignBytesOf(const M& msg) {
  // Sorting makes the signed bytes independent of field order: MsgSetPerm declares nonce, perms,
  // main_addr, sub_addr but is signed as main_addr, nonce, perms, sub_addr.
  const std::string sorted = sdk::types::MustSortJSON(amino::json::MustMarshalJSON(ModuleCdc(), msg));
  return {sorted.begin(), sorted.end()};
}

errors::Error CheckAddresses(const AccAddress& main_addr, const AccAddress& sub_addr) {
  if (main_addr.Empty()) return sdkerrors::Wrap(sdkerrors::ErrInvalidAddress(), main_addr.String());
  if (sub_addr.Empty()) return sdkerrors::Wrap(sdkerrors::ErrInvalidAddress(), sub_addr.String());
  // Comes after the empty checks, so two empty addresses are reported as an empty main address and
  // not as equal ones.
  if (main_addr.Bytes() == sub_addr.Bytes()) {
    return sdkerrors::Wrap(sdkerrors::ErrInvalidAddress(), "mainaddr subaddr must be not equals");
  }
  return {};
}

}  // namespace

MsgSetPerm NewMsgSetPerm(uint64_t nonce, PermValues perms, AccAddress main_addr, AccAddress sub_addr) {
  MsgSetPerm m;
  m.AccountNonce = nonce;
  m.Perms = std::move(perms);
  m.MainAddr = std::move(main_addr);
  m.SubAddr = std::move(sub_addr);
  return m;
}

std::vector<uint8_t> MsgSetPerm::GetSignBytes() const { return SignBytesOf(*this); }

errors::Error MsgSetPerm::ValidateBasic() const {
  if (auto err = CheckAddresses(MainAddr, SubAddr)) return err;
  // An empty list skips the loop and passes; {1, 9} is refused at the 9.
  for (int32_t p : Perms.values) {
    if (!chain::types::IsValidPerm(p)) return sdkerrors::Wrap(sdkerrors::ErrUnknownRequest(), "Perm value is invalid");
  }
  return {};
}

std::vector<std::shared_ptr<sdk::types::Msg>> MsgSetPerm::GetMsgs() const {
  return {std::make_shared<MsgSetPerm>(*this)};
}

errors::Result<MsgSetPerm::Amino> MsgSetPerm::MarshalAmino() const {
  // The values are matched by position, so this list must follow the order in which Amino declares
  // its fields.
  return Amino{AccountNonce, Perms, MainAddr, SubAddr};
}

errors::Error MsgSetPerm::UnmarshalAmino(Amino a) {
  AccountNonce = a.AccountNonce;
  Perms = std::move(a.Perms);
  // The codec's record wraps each address in AminoAddress; the plain address is moved out of the
  // wrapper.
  MainAddr = std::move(a.MainAddr.addr);
  SubAddr = std::move(a.SubAddr.addr);
  return {};
}

MsgDelSubAcc NewMsgDelSubAcc(uint64_t nonce, AccAddress main_addr, AccAddress sub_addr) {
  MsgDelSubAcc m;
  m.AccountNonce = nonce;
  m.MainAddr = std::move(main_addr);
  m.SubAddr = std::move(sub_addr);
  return m;
}

std::vector<uint8_t> MsgDelSubAcc::GetSignBytes() const { return SignBytesOf(*this); }

errors::Error MsgDelSubAcc::ValidateBasic() const { return CheckAddresses(MainAddr, SubAddr); }

std::vector<std::shared_ptr<sdk::types::Msg>> MsgDelSubAcc::GetMsgs() const {
  return {std::make_shared<MsgDelSubAcc>(*this)};
}

errors::Result<MsgDelSubAcc::Amino> MsgDelSubAcc::MarshalAmino() const {
  return Amino{AccountNonce, MainAddr, SubAddr};
}

errors::Error MsgDelSubAcc::UnmarshalAmino(Amino a) {
  AccountNonce = a.AccountNonce;
  MainAddr = std::move(a.MainAddr.addr);
  SubAddr = std::move(a.SubAddr.addr);
  return {};
}

}  // namespace zyx::chain::iam::types

// Printed through the interface they implement.
ZYX_RECORD_DEFINE(zyx::chain::iam::types::MsgSetPerm)
ZYX_RECORD_DEFINE(zyx::chain::iam::types::MsgDelSubAcc)
