/*
 * Takes the distribution module from start-up to signing: its errors, its four messages and the
 * two codecs that name them. RegisterModule belongs at start-up; it registers the errors, can
 * build both codecs ahead of use, and hands the proposal type to gov. A message is then made by
 * its New function, checked by ValidateBasic and turned into bytes by GetSignBytes, which goes
 * through ModuleCdc and so depends on the names given in RegisterCodec. The error table, the two
 * codecs and the gov flag are the state shared by these paths.
 */
#include "framework/chain-app/x/distribution/types/msgs.h"

#include <mutex>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/errors/table.h"
#include "framework/chain-app/types/sort_json.h"
#include "framework/chain-app/x/distribution/types/proposal.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "libs/amino/json/json.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::distribution::types {

namespace sdkerrors = ::zyx::sdk::types::errors;

// ---------------------------------------------------------------- errors

namespace {

// Position is identity here: the accessors below read the table by index, and the header numbers
// each error one higher. "withdraw address is empty" sits at index 1, comes back from
// ErrEmptyWithdrawAddr and is error 2. Inserting or reordering a text shifts the ones after it, so
// a new text goes at the end with its own accessor.
constexpr const char* kTexts[] = {
    "delegator address is empty",
    "withdraw address is empty",
    "validator address is empty",
    "no delegation distribution info",
    "no validator distribution info",
    "no validator commission to withdraw",
    "set withdraw address disabled",
    "community pool does not have sufficient coins to distribute",
    "invalid community pool spend proposal amount",
    "invalid community pool spend proposal recipient",
    "validator does not exist",
    "delegation does not exist",

};
// constinit guarantees the table is set up before any dynamic initialiser runs, in whatever order
// the units start. Registration itself waits for RegisterErrors.
constinit sdk::types::errors::ErrorTable g_errors(kDefaultCodespace, kTexts);

}  // namespace

void RegisterErrors() { g_errors.Register(); }
errors::Error ErrEmptyDelegatorAddr() { return g_errors[0]; }
errors::Error ErrEmptyWithdrawAddr() { return g_errors[1]; }
errors::Error ErrEmptyValidatorAddr() { return g_errors[2]; }
errors::Error ErrEmptyDelegationDistInfo() { return g_errors[3]; }
errors::Error ErrNoValidatorDistInfo() { return g_errors[4]; }
errors::Error ErrNoValidatorCommission() { return g_errors[5]; }
errors::Error ErrSetWithdrawAddrDisabled() { return g_errors[6]; }
errors::Error ErrBadDistribution() { return g_errors[7]; }
errors::Error ErrInvalidProposalAmount() { return g_errors[8]; }
errors::Error ErrEmptyProposalRecipient() { return g_errors[9]; }
errors::Error ErrNoValidatorExists() { return g_errors[10]; }
errors::Error ErrNoDelegationExists() { return g_errors[11]; }

// ---------------------------------------------------------------- messages

namespace {

// Encodes the message as JSON under the copy's codec, sorts that text and returns its bytes.
// Whoever signs and whoever verifies must arrive at the same bytes, so the codec and the sorting
// are both part of the signature's contract. The return type carries no error; both steps use the
// Must forms instead.
template <class M>
std::vector<uint8_t> DistributionSignBytes(const M& msg, Copy copy) {
  const std::string sorted = sdk::types::MustSortJSON(amino::json::MustMarshalJSON(ModuleCdc(copy), msg));
  return {sorted.begin(), sorted.end()};
}

}  // namespace

// Like the other New functions, this fills the fields and checks nothing: an empty address gets
// through here and is refused only by ValidateBasic.
MsgSetWithdrawAddress NewMsgSetWithdrawAddress(AccAddress delegator, AccAddress withdraw) {
  MsgSetWithdrawAddress m;
  m.DelegatorAddress = std::move(delegator);
  m.WithdrawAddress = std::move(withdraw);
  return m;
}

MsgWithdrawDelegatorReward NewMsgWithdrawDelegatorReward(AccAddress delegator, ValAddress validator) {
  MsgWithdrawDelegatorReward m;
  m.DelegatorAddress = std::move(delegator);
  m.ValidatorAddress = std::move(validator);
  return m;
}

MsgWithdrawValidatorCommission NewMsgWithdrawValidatorCommission(ValAddress validator) {
  MsgWithdrawValidatorCommission m;
  m.ValidatorAddress = std::move(validator);
  return m;
}

// The origin is kept with the message because GetSignBytes takes no argument and has to find the
// right codec later.
MsgFundCommunityPool NewMsgFundCommunityPool(Coins amount, AccAddress depositor, Copy origin) {
  MsgFundCommunityPool m;
  m.Amount = std::move(amount);
  m.Depositor = std::move(depositor);
  m.Origin = origin;
  return m;
}

std::string MsgSetWithdrawAddress::Route() const { return std::string(kRouterKey); }
std::string MsgSetWithdrawAddress::Type() const { return "set_withdraw_address"; }
// Stops at the first failure, so with both addresses empty the caller sees only the delegator
// error. A default-constructed Error means success.
errors::Error MsgSetWithdrawAddress::ValidateBasic() const {
  if (DelegatorAddress.Empty()) return ErrEmptyDelegatorAddr();
  if (WithdrawAddress.Empty()) return ErrEmptyWithdrawAddr();
  return {};
}
// The three messages the copies share encode alike on either codec.
std::vector<uint8_t> MsgSetWithdrawAddress::GetSignBytes() const { return DistributionSignBytes(*this, Copy::kChain); }
std::vector<AccAddress> MsgSetWithdrawAddress::GetSigners() const { return {DelegatorAddress}; }
errors::Result<MsgSetWithdrawAddress::Amino> MsgSetWithdrawAddress::MarshalAmino() const {
  return Amino{DelegatorAddress, WithdrawAddress};
}
// The parameter is this function's own copy, so its addresses can be moved out. Nothing is
// checked: a decoded message may hold empty addresses until ValidateBasic runs.
errors::Error MsgSetWithdrawAddress::UnmarshalAmino(Amino a) {
  DelegatorAddress = std::move(a.DelegatorAddress.addr);
  WithdrawAddress = std::move(a.WithdrawAddress.addr);
  return {};
}

std::string MsgWithdrawDelegatorReward::Route() const { return std::string(kRouterKey); }
std::string MsgWithdrawDelegatorReward::Type() const { return "withdraw_delegator_reward"; }
errors::Error MsgWithdrawDelegatorReward::ValidateBasic() const {
  if (DelegatorAddress.Empty()) return ErrEmptyDelegatorAddr();
  if (ValidatorAddress.Empty()) return ErrEmptyValidatorAddr();
  return {};
}
std::vector<uint8_t> MsgWithdrawDelegatorReward::GetSignBytes() const {
  return DistributionSignBytes(*this, Copy::kChain);
}
std::vector<AccAddress> MsgWithdrawDelegatorReward::GetSigners() const { return {DelegatorAddress}; }
errors::Result<MsgWithdrawDelegatorReward::Amino> MsgWithdrawDelegatorReward::MarshalAmino() const {
  return Amino{DelegatorAddress, ValidatorAddress};
}
errors::Error MsgWithdrawDelegatorReward::UnmarshalAmino(Amino a) {
  DelegatorAddress = std::move(a.DelegatorAddress.addr);
  ValidatorAddress = std::move(a.ValidatorAddress.addr);
  return {};
}

std::string MsgWithdrawValidatorCommission::Route() const { return std::string(kRouterKey); }
std::string MsgWithdrawValidatorCommission::Type() const { return "withdraw_validator_commission"; }
errors::Error MsgWithdrawValidatorCommission::ValidateBasic() const {
  if (ValidatorAddress.Empty()) return ErrEmptyValidatorAddr();
  return {};
}
std::vector<uint8_t> MsgWithdrawValidatorCommission::GetSignBytes() const {
  return DistributionSignBytes(*this, Copy::kChain);
}
// The message has no account field, so the signer is derived: the validator address's bytes are
// rewrapped unchanged as an account address.
std::vector<AccAddress> MsgWithdrawValidatorCommission::GetSigners() const {
  return {AccAddress(ValidatorAddress.Bytes())};
}
errors::Result<MsgWithdrawValidatorCommission::Amino> MsgWithdrawValidatorCommission::MarshalAmino() const {
  return Amino{ValidatorAddress};
}
errors::Error MsgWithdrawValidatorCommission::UnmarshalAmino(Amino a) {
  ValidatorAddress = std::move(a.ValidatorAddress.addr);
  return {};
}

std::string MsgFundCommunityPool::Route() const { return std::string(kRouterKey); }
std::string MsgFundCommunityPool::Type() const { return "fund_community_pool"; }
errors::Error MsgFundCommunityPool::ValidateBasic() const {
  // The amount is tested first, so a message wrong on both counts reports the coins.
  if (!Amount.IsValid()) return sdkerrors::Wrap(sdkerrors::ErrInvalidCoins(), Amount.String());
  if (Depositor.Empty()) return sdkerrors::Wrap(sdkerrors::ErrInvalidAddress(), Depositor.String());
  return {};
}
// The two codecs disagree about this message alone, so the codec follows Origin. A wrong Origin
// yields different bytes, and a signature made over the other form would not match them.
std::vector<uint8_t> MsgFundCommunityPool::GetSignBytes() const { return DistributionSignBytes(*this, Origin); }
std::vector<AccAddress> MsgFundCommunityPool::GetSigners() const { return {Depositor}; }
errors::Result<MsgFundCommunityPool::Amino> MsgFundCommunityPool::MarshalAmino() const {
  return Amino{Amount, Depositor};
}
// Origin is not part of the encoding and is left as it was, so decoding into a fresh message gives
// kChain.
errors::Error MsgFundCommunityPool::UnmarshalAmino(Amino a) {
  Amount = std::move(a.Amount);
  Depositor = std::move(a.Depositor.addr);
  return {};
}

// ---------------------------------------------------------------- codec

void RegisterCodec(amino::Codec& cdc, Copy copy) {
  // These names are part of the sign bytes and must stay as they are, even where they differ from
  // the C++ type or from Type(): MsgWithdrawDelegatorReward is "MsgWithdrawDelegationReward" here
  // and "withdraw_delegator_reward" there.
  cdc.RegisterConcrete<MsgWithdrawDelegatorReward>("halden-sdk/MsgWithdrawDelegationReward");
  cdc.RegisterConcrete<MsgWithdrawValidatorCommission>("halden-sdk/MsgWithdrawValidatorCommission");
  cdc.RegisterConcrete<MsgSetWithdrawAddress>("halden-sdk/MsgModifyWithdrawAddress");
  cdc.RegisterConcrete<CommunityPoolSpendProposal>("halden-sdk/CommunityPoolSpendProposal");
  if (copy == Copy::kChain) cdc.RegisterConcrete<MsgFundCommunityPool>("halden-sdk/MsgFundCommunityPool");
}

namespace {

// The copy is a template argument so that each instantiation is a plain function taking only the
// codec, which is the form handed to ModuleCodec below.
template <Copy copy>
void BuildCodec(amino::Codec& cdc) {
  RegisterCodec(cdc, copy);
  codec::RegisterCrypto(cdc);
}

constinit codec::ModuleCodec g_chain_cdc(BuildCodec<Copy::kChain>, codec::ModuleCodec::kSealed);
constinit codec::ModuleCodec g_framework_cdc(BuildCodec<Copy::kFramework>, codec::ModuleCodec::kSealed);

// Guards the gov registration, which must happen once per process.
std::once_flag g_gov_once;

}  // namespace

const amino::Codec& ModuleCdc(Copy copy) { return copy == Copy::kChain ? g_chain_cdc.Get() : g_framework_cdc.Get(); }

// Calling this directly does not set g_gov_once, so a later RegisterModule would register a second
// time, which is fatal.
void RegisterProposalTypeWithGov() {
  gov::types::RegisterProposalType(std::string(kProposalTypeCommunityPoolSpend));
  // The name must equal the one RegisterCodec gives the same proposal, so that it encodes alike
  // under gov's codec and this module's.
  gov::types::RegisterProposalTypeCodec(CommunityPoolSpendProposal{}, "halden-sdk/CommunityPoolSpendProposal");
}

void RegisterModule(Codecs codecs) {
  RegisterErrors();
  if (codecs == Codecs::kBuildNow) {
    (void)g_chain_cdc.Get();
    (void)g_framework_cdc.Get();
  }
  // Gov's own start-up has to come before the proposal type is added to it.
  gov::types::RegisterModule();
  // Only this step sits behind the flag; the ones above run on each call. Concurrent callers wait
  // here until the first has finished registering.
  std::call_once(g_gov_once, RegisterProposalTypeWithGov);
}

}  // namespace zyx::sdk::distribution::types

// Printed through the interface they implement.
ZYX_RECORD_DEFINE(zyx::sdk::distribution::types::MsgSetWithdrawAddress)
ZYX_RECORD_DEFINE(zyx::sdk::distribution::types::MsgWithdrawDelegatorReward)
ZYX_RECORD_DEFINE(zyx::sdk::distribution::types::MsgWithdrawValidatorCommission)
ZYX_RECORD_DEFINE(zyx::sdk::distribution::types::MsgFundCommunityPool)

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::distribution::types::MsgSetWithdrawAddress)
ZYX_AMINO_DEFINE(zyx::sdk::distribution::types::MsgWithdrawDelegatorReward)
ZYX_AMINO_DEFINE(zyx::sdk::distribution::types::MsgWithdrawValidatorCommission)
ZYX_AMINO_DEFINE(zyx::sdk::distribution::types::MsgFundCommunityPool)
