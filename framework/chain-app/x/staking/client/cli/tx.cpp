/*
 * Builds the staking transaction commands and the helpers that prepare a create-validator message
 * for genesis. Each command makes a Frame from the settings, turns arguments and flags into one
 * message and passes both to Send. Flag values are read from the registry through Reg and not from
 * the command's own flag set, so they must be bound or set there before a command runs. Because
 * BuildCreateValidatorMsg also reads the registry, PrepareFlagsForTxCreateValidator can fill it
 * first and the message can then be built without running the command. Parsing stops at the first
 * error, so the order of the steps decides which one the user sees.
 */
#include "framework/chain-app/x/staking/client/cli/tx.h"

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/types/int.h"
#include "framework/chain-app/types/staking.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/staking/types/description.h"
#include "framework/chain-app/x/staking/types/errors.h"
#include "framework/chain-app/x/staking/types/msgs.h"
#include "libs/cli/registry.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"

namespace zyx::sdk::staking::client::cli {

namespace {

namespace zcli = ::zyx::cli;
namespace sdkt = ::zyx::sdk::types;
namespace stt = ::zyx::sdk::staking::types;
namespace flags = ::zyx::sdk::client::flags;
namespace input = ::zyx::sdk::client::input;
namespace context = ::zyx::sdk::client::context;
namespace authutils = ::zyx::sdk::auth::client::utils;

constexpr char kMonikerHelp[] = "The validator's name";
constexpr char kIdentityHelp[] = "The optional identity signature (ex. UPort or Keybase)";
// Used by edit-validator and the genesis helper, while create-validator uses the wording above.
// The two differ only in the brackets.
constexpr char kIdentityEditHelp[] = "The (optional) identity signature (ex. UPort or Keybase)";
constexpr char kWebsiteHelp[] = "The validator's (optional) website";
constexpr char kSecurityContactHelp[] = "The validator's (optional) security contact email";
constexpr char kDetailsHelp[] = "The validator's (optional) details";
constexpr char kMinSelfDelegationHelp[] = "The minimum self delegation required on the validator";

// Reads a setting as text. The code below takes an empty result to mean that the flag was not
// given.
std::string Reg(std::string_view key) { return zcli::Config().GetString(key); }

// What every command does before building its message: one shared reader
// over the command's input, the builder with the codec's encoder, the
// context with the codec.
struct Frame {
  TxBuilder txb;
  CLIContext ctx;
};

// On failure the Frame in the result is a default one, so callers must check err before they use
// it.
errors::Result<Frame> NewFrame(zcli::Command& cmd, const CodecPtr& cdc) {
  // The builder and the context work from the same reader, so neither opens a second one on the
  // input. It is held by a shared pointer because the context built on it leaves this function
  // inside the Frame.
  auto in = std::make_shared<input::Reader>(cmd.InOrStdin());
  auto b = auth::types::NewTxBuilderFromCLI(*in);
  if (b.err) return {Frame{}, b.err};
  Frame f{b.value.WithTxEncoder(authutils::GetTxEncoder(cdc)), context::NewCLIContextWithInput(in).WithCodec(cdc)};
  return {std::move(f), {}};
}

// Puts exactly one message into the transaction. Whether it is only generated or also broadcast is
// decided in the call below, from the Frame's context and builder.
errors::Error Send(const Frame& f, std::shared_ptr<sdkt::Msg> msg) {
  return authutils::GenerateOrBroadcastMsgs(f.ctx, f.txb, {std::move(msg)});
}

// The joined text is itself the format string and has one argument, so description and example
// together must hold exactly one %s, and a literal percent sign in either would have to be
// doubled. For example, "$ %s tx staking unbond" becomes "$ zyxcli tx staking unbond".
std::string TxLongHelp(std::string_view description, std::string_view example) {
  const std::string text = std::string(description) + "\n\nExample:\n" + std::string(example);
  return std::string(strings::TrimSpace(format::Sprintf(text, "zyxcli")));
}

// Text that is not an integer gives the module's own error instead of a parser message. No range
// is checked here.
errors::Result<sdkt::Int> ParseMinSelfDelegation(const std::string& text) {
  auto v = sdkt::NewIntFromString(text);
  if (!v) return {sdkt::Int(), stt::ErrMinSelfDelegationInvalid()};
  return {*v, {}};
}

}  // namespace

// ------------------------------------------------------------- flag sets
zcli::FlagSet FsPk() {
  zcli::FlagSet fs;
  fs.String(kFlagPubKey, "", "The Bech32 encoded PubKey of the validator");
  return fs;
}

// The empty default matters: PrepareFlagsForTxCreateValidator takes an empty amount as not given
// and fills in DefaultAmount.
zcli::FlagSet FsAmount() {
  zcli::FlagSet fs;
  fs.String(kFlagAmount, "", "Amount of coins to bond");
  return fs;
}

// A field left out is sent as an empty string here, unlike in FsDescriptionEdit, where a marker
// stands for it.
zcli::FlagSet FsDescriptionCreate() {
  zcli::FlagSet fs;
  fs.String(kFlagMoniker, "", kMonikerHelp);
  fs.String(kFlagIdentity, "", kIdentityHelp);
  fs.String(kFlagWebsite, "", kWebsiteHelp);
  fs.String(kFlagSecurityContact, "", kSecurityContactHelp);
  fs.String(kFlagDetails, "", kDetailsHelp);
  return fs;
}

// All three default to empty, and BuildCommissionRates refuses the set if one of them stays empty.
// create-validator therefore needs all three, although they are not marked as required flags.
zcli::FlagSet FsCommissionCreate() {
  zcli::FlagSet fs;
  fs.String(kFlagCommissionRate, "", "The initial commission rate percentage");
  fs.String(kFlagCommissionMaxRate, "", "The maximum commission rate percentage");
  fs.String(kFlagCommissionMaxChangeRate, "", "The maximum commission change rate percentage (per day)");
  return fs;
}

// Declares the same flag name as FsCommissionCreate, so a command takes one set or the other. The
// maximum rate and the maximum change have no flag for editing.
zcli::FlagSet FsCommissionUpdate() {
  zcli::FlagSet fs;
  fs.String(kFlagCommissionRate, "", "The new commission rate percentage");
  return fs;
}

// Shared by creating and editing, with different meanings for an empty value: edit-validator
// leaves the minimum out of its message, while create-validator passes the text on to be parsed.
zcli::FlagSet FsMinSelfDelegation() {
  zcli::FlagSet fs;
  fs.String(kFlagMinSelfDelegation, "", kMinSelfDelegationHelp);
  return fs;
}

// The marker as default separates "not given" from "given as empty": without --website the message
// carries the marker, while --website "" carries an empty string. Plain empty defaults would make
// the two look the same.
zcli::FlagSet FsDescriptionEdit() {
  zcli::FlagSet fs;
  fs.String(kFlagMoniker, stt::kDoNotModifyDesc, kMonikerHelp);
  fs.String(kFlagIdentity, stt::kDoNotModifyDesc, kIdentityEditHelp);
  fs.String(kFlagWebsite, stt::kDoNotModifyDesc, kWebsiteHelp);
  fs.String(kFlagSecurityContact, stt::kDoNotModifyDesc, kSecurityContactHelp);
  fs.String(kFlagDetails, stt::kDoNotModifyDesc, kDetailsHelp);
  return fs;
}

void AddFlagSet(zcli::FlagSet& into, const zcli::FlagSet& set) {
  for (const auto& f : set.All()) into.AddFlag(f);
}

// The text is made on the first call and kept, so it does not depend on the order in which static
// objects of other units are set up, and the returned reference stays valid. The number is the
// token amount for a consensus power of 100.
const std::string& DefaultAmount() {
  static const std::string amount = sdkt::TokensFromConsensusPower(100).String() + "zyx";
  return amount;
}

// ------------------------------------------------------------- commands
zcli::CommandPtr GetTxCmd(const std::string& store_key, CodecPtr cdc) {
  // Flag parsing is off for the group itself, so whatever follows "staking" without matching a
  // child reaches ValidateCmd as plain arguments.
  auto cmd = zcli::NewCommand({
      .use = "staking",
      .short_help = "Staking transaction subcommands",
      .disable_flag_parsing = true,
      .suggestions_minimum_distance = 2,
      .run = sdk::client::ValidateCmd,
  });
  // The order matters: the statement after this list marks the "from" flag as required on
  // children[0], which must be create-validator. The flag exists only once PostCommands has run,
  // so the marking cannot move into GetCmdCreateValidator.
  auto children = flags::PostCommands({GetCmdCreateValidator(cdc), GetCmdEditValidator(cdc), GetCmdDelegate(cdc),
                                       GetCmdRedelegate(store_key, cdc), GetCmdUnbond(store_key, cdc)});
  (void)children[0]->MarkFlagRequired(flags::kFlagFrom);
  for (const auto& c : children) cmd->AddCommand(c);
  return cmd;
}

// The run function keeps its own copy of cdc because it is called long after this function has
// returned.
zcli::CommandPtr GetCmdCreateValidator(CodecPtr cdc) {
  auto cmd = zcli::NewCommand({
      .use = "create-validator",
      .short_help = "create new validator initialized with a self-delegation to it",
      .run = [cdc](zcli::Command& c, const zcli::Args&) -> errors::Error {
        auto f = NewFrame(c, cdc);
        if (f.err) return f.err;
        auto built = BuildCreateValidatorMsg(f.value.ctx, f.value.txb);
        if (built.err) return built.err;
        // The returned builder may carry a memo that the Frame's builder lacks. Without this
        // assignment the memo would be dropped before sending.
        f.value.txb = built.value.txb;
        return Send(f.value, built.value.msg);
      },
  });
  auto& fs = cmd->Flags();
  // The sets are added before the MarkFlagRequired calls at the end, which refer to the flags by
  // name.
  AddFlagSet(fs, FsPk());
  AddFlagSet(fs, FsAmount());
  AddFlagSet(fs, FsDescriptionCreate());
  AddFlagSet(fs, FsCommissionCreate());
  AddFlagSet(fs, FsMinSelfDelegation());
  fs.String(kFlagIP, "",
            format::Sprintf("The node's public IP. It takes effect only when used in combination with --%s",
                            flags::kFlagGenerateOnly));
  // Has an effect only together with --ip and the generate-only setting: BuildCreateValidatorMsg
  // writes a memo when all three are present.
  fs.String(kFlagNodeID, "", "The node's ID");
  // "from" comes with the transaction flags; GetTxCmd marks it required
  // once PostCommands has added them.
  (void)cmd->MarkFlagRequired(kFlagAmount);
  (void)cmd->MarkFlagRequired(kFlagPubKey);
  (void)cmd->MarkFlagRequired(kFlagMoniker);
  return cmd;
}

// Builds a message that can express "leave unchanged" for each field: the marker text in the
// description, and an empty optional for the commission rate and the minimum self delegation.
zcli::CommandPtr GetCmdEditValidator(CodecPtr cdc) {
  auto cmd = zcli::NewCommand({
      .use = "edit-validator",
      .short_help = "edit an existing validator account",
      .run = [cdc](zcli::Command& c, const zcli::Args&) -> errors::Error {
        auto f = NewFrame(c, cdc);
        if (f.err) return f.err;
        // The operator address is the sender's account address, the same bytes under the validator
        // type. The command therefore takes no validator argument and edits the sender's own
        // validator.
        sdkt::ValAddress operator_addr(f.value.ctx.GetFromAddress().Bytes());
        auto description = stt::NewDescription(
            Reg(kFlagMoniker), Reg(kFlagIdentity), Reg(kFlagWebsite), Reg(kFlagSecurityContact), Reg(kFlagDetails));
        // An optional is needed because zero is a real value: --commission-rate style input of "0"
        // sets it to zero, while an empty flag leaves it unset.
        std::optional<sdkt::Dec> new_rate;
        if (auto text = Reg(kFlagCommissionRate); !text.empty()) {
          auto rate = sdkt::NewDecFromStr(text);
          // The parser's error is wrapped so that the user can tell which flag was wrong. The
          // minimum self delegation needs no such wrapping, as its error is already specific.
          if (rate.err) return format::Errorf("invalid new commission rate: %v", rate.err);
          new_rate = rate.value;
        }
        // Same rule as for the rate: empty text means no change, and other text must parse or the
        // command ends before anything is sent.
        std::optional<sdkt::Int> new_min;
        if (auto text = Reg(kFlagMinSelfDelegation); !text.empty()) {
          auto min = ParseMinSelfDelegation(text);
          if (min.err) return min.err;
          new_min = min.value;
        }
        auto msg = std::make_shared<stt::MsgEditValidator>(
            stt::NewMsgEditValidator(operator_addr, description, new_rate, new_min));
        return Send(f.value, msg);
      },
  });
  auto& fs = cmd->Flags();
  AddFlagSet(fs, FsDescriptionEdit());
  AddFlagSet(fs, FsCommissionUpdate());
  AddFlagSet(fs, FsMinSelfDelegation());
  return cmd;
}

// Takes the validator and the amount from the arguments and the delegator from the context's
// sender address.
zcli::CommandPtr GetCmdDelegate(CodecPtr cdc) {
  return zcli::NewCommand({
      .use = "delegate [validator-addr] [amount]",
      .short_help = "Delegate liquid tokens to a validator",
      .long_help = TxLongHelp("Delegate an amount of liquid coins to a validator from your wallet.",
                              "$ %s tx staking delegate haldenvaloper1l2rsakp388kuv9k8qzq6lrm9taddae7fpx59wm 1000stake "
                              "--from mykey"),
      .args = zcli::ExactArgs(2),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        auto f = NewFrame(c, cdc);
        if (f.err) return f.err;
        // The amount is read first: with both wrong, its error is reported.
        auto amount = sdkt::ParseCoin(args[1]);
        if (amount.err) return amount.err;
        // The address comes second here, although it is the first argument. GetCmdUnbond reads the
        // same two arguments the other way round, so the commands report different errors when
        // both are wrong.
        auto val = sdkt::ValAddressFromBech32(args[0]);
        if (val.err) return val.err;
        auto msg = std::make_shared<stt::MsgDelegate>(
            stt::NewMsgDelegate(f.value.ctx.GetFromAddress(), val.value, amount.value));
        return Send(f.value, msg);
      },
  });
}

zcli::CommandPtr GetCmdRedelegate(const std::string& /*store_key*/, CodecPtr cdc) {
  return zcli::NewCommand({
      .use = "redelegate [src-validator-addr] [dst-validator-addr] [amount]",
      .short_help = "Redelegate illiquid tokens from one validator to another",
      .long_help = TxLongHelp("Redelegate an amount of illiquid staking tokens from one validator to another.",
                              "$ %s tx staking redelegate haldenvaloper1gghjut3ccd8ay0zduzj64hwre2fxs9ldmqhffj "
                              "haldenvaloper1l2rsakp388kuv9k8qzq6lrm9taddae7fpx59wm 100stake --from mykey"),
      .args = zcli::ExactArgs(3),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        auto f = NewFrame(c, cdc);
        if (f.err) return f.err;
        // The arguments are read from left to right: source, destination, amount. With a bad
        // source and a bad amount, the source's error is reported.
        auto src = sdkt::ValAddressFromBech32(args[0]);
        if (src.err) return src.err;
        auto dst = sdkt::ValAddressFromBech32(args[1]);
        if (dst.err) return dst.err;
        auto amount = sdkt::ParseCoin(args[2]);
        if (amount.err) return amount.err;
        // The constructor takes the source before the destination. Both have the same type, so the
        // compiler would not notice a swap, and the tokens would move the wrong way.
        auto msg = std::make_shared<stt::MsgBeginRedelegate>(
            stt::NewMsgBeginRedelegate(f.value.ctx.GetFromAddress(), src.value, dst.value, amount.value));
        return Send(f.value, msg);
      },
  });
}

zcli::CommandPtr GetCmdUnbond(const std::string& /*store_key*/, CodecPtr cdc) {
  return zcli::NewCommand({
      .use = "unbond [validator-addr] [amount]",
      .short_help = "Unbond shares from a validator",
      .long_help = TxLongHelp("Unbond an amount of bonded shares from a validator.",
                              "$ %s tx staking unbond haldenvaloper1gghjut3ccd8ay0zduzj64hwre2fxs9ldmqhffj 100stake "
                              "--from mykey"),
      .args = zcli::ExactArgs(2),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) -> errors::Error {
        auto f = NewFrame(c, cdc);
        if (f.err) return f.err;
        // The validator is read before the amount, so with both wrong the address error is
        // reported.
        auto val = sdkt::ValAddressFromBech32(args[0]);
        if (val.err) return val.err;
        auto amount = sdkt::ParseCoin(args[1]);
        if (amount.err) return amount.err;
        auto msg = std::make_shared<stt::MsgUndelegate>(
            stt::NewMsgUndelegate(f.value.ctx.GetFromAddress(), val.value, amount.value));
        return Send(f.value, msg);
      },
  });
}

// ------------------------------------------------------------- builders
errors::Result<stt::CommissionRates> BuildCommissionRates(const std::string& rate, const std::string& max_rate,
                                                          const std::string& max_change_rate) {
  // Checked before any parsing, so a missing value gives this message and not a decimal parser's
  // error. Only empty text counts as missing; "0" is a given rate.
  if (rate.empty() || max_rate.empty() || max_change_rate.empty()) {
    return {stt::CommissionRates{}, errors::Error::New("must specify all validator commission parameters")};
  }
  // The three are converted in the order rate, maximum, maximum change, and the first failure is
  // returned with empty rates.
  auto r = sdkt::NewDecFromStr(rate);
  if (r.err) return {stt::CommissionRates{}, r.err};
  auto m = sdkt::NewDecFromStr(max_rate);
  if (m.err) return {stt::CommissionRates{}, m.err};
  auto c = sdkt::NewDecFromStr(max_change_rate);
  if (c.err) return {stt::CommissionRates{}, c.err};
  return {stt::NewCommissionRates(r.value, m.value, c.value), {}};
}

// Turns the registry's flag values and the context's sender into a create-validator message, plus
// a builder that may have a new memo. It reads amount, public key, commission and minimum self
// delegation in that order, so the amount's error comes first when several are wrong.
errors::Result<CreateValidatorBuild> BuildCreateValidatorMsg(const CLIContext& ctx, const TxBuilder& txb) {
  // On each failure the caller gets its own builder back unchanged and a null message, so err must
  // be checked before msg is used.
  auto fail = [&](errors::Error err) -> errors::Result<CreateValidatorBuild> {
    return {CreateValidatorBuild{txb, nullptr}, std::move(err)};
  };
  auto amount = sdkt::ParseCoin(Reg(kFlagAmount));
  if (amount.err) return fail(amount.err);
  const sdkt::AccAddress delegator = ctx.GetFromAddress();
  // The key must be a consensus public key in Bech32 form. This is the key the validator's node
  // signs blocks with, not the one behind the sender's account.
  auto key = sdkt::GetPubKeyFromBech32(sdkt::kBech32PubKeyTypeConsPub, Reg(kFlagPubKey));
  if (key.err) return fail(key.err);
  auto description = stt::NewDescription(
      Reg(kFlagMoniker), Reg(kFlagIdentity), Reg(kFlagWebsite), Reg(kFlagSecurityContact), Reg(kFlagDetails));
  auto rates =
      BuildCommissionRates(Reg(kFlagCommissionRate), Reg(kFlagCommissionMaxRate), Reg(kFlagCommissionMaxChangeRate));
  if (rates.err) return fail(rates.err);
  auto min = ParseMinSelfDelegation(Reg(kFlagMinSelfDelegation));
  if (min.err) return fail(min.err);

  auto msg = std::make_shared<stt::MsgCreateValidator>();
  msg->Description = description;
  msg->Commission = rates.value;
  msg->MinSelfDelegation = min.value;
  msg->DelegatorAddress = delegator;
  // Delegator and operator are the same bytes under two address types, which makes the first
  // delegation a self-delegation.
  msg->ValidatorAddress = sdkt::ValAddress(delegator.Bytes());
  msg->PubKey = key.value;
  msg->Value = amount.value;

  // The argument is constant, so the memo is set on a copy and the caller's builder keeps its old
  // one.
  TxBuilder out = txb;
  const std::string ip = Reg(kFlagIP);
  const std::string node_id = Reg(kFlagNodeID);
  // The memo is written only when the transaction is generated and not broadcast, and only with
  // both parts known, since half an address would be of no use to a peer. In every other case the
  // builder's memo stays as it was.
  if (zcli::Config().GetBool(flags::kFlagGenerateOnly) && !ip.empty() && !node_id.empty()) {
    // A node ID "abc" and an IP "host" give "abc@host:" followed by the default peer-to-peer port.
    out = out.WithMemo(std::string(strings::TrimSpace(format::Sprintf("%s@%s:%s", node_id, ip, kDefaultP2PPort))));
  }
  return {CreateValidatorBuild{std::move(out), std::move(msg)}, {}};
}

// ------------------------------------------------------------- genesis helpers
CreateValidatorHelpers CreateValidatorMsgHelpers(const std::string& default_ip) {
  auto fs = std::make_shared<zcli::FlagSet>();
  // The caller passes the address it found as the default, so a user's --ip replaces it. An empty
  // default is allowed and leads to the warning in PrepareFlagsForTxCreateValidator.
  fs->String(kFlagIP, default_ip, "The node's public IP");
  fs->String(kFlagNodeID, "", "The node's NodeID");
  fs->String(kFlagWebsite, "", kWebsiteHelp);
  fs->String(kFlagSecurityContact, "", kSecurityContactHelp);
  fs->String(kFlagDetails, "", kDetailsHelp);
  fs->String(kFlagIdentity, "", kIdentityEditHelp);
  AddFlagSet(*fs, FsCommissionCreate());
  AddFlagSet(*fs, FsMinSelfDelegation());
  AddFlagSet(*fs, FsAmount());
  AddFlagSet(*fs, FsPk());

  // These values are only printed. PrepareFlagsForTxCreateValidator applies the same ones from a
  // table of its own, so the two tables must be changed together.
  const std::pair<const char*, std::string> lines[] = {
      {"delegation amount:", DefaultAmount()},
      {"commission rate:", kDefaultCommissionRate},
      {"commission max rate:", kDefaultCommissionMaxRate},
      {"commission max change rate:", kDefaultCommissionMaxChangeRate},
      {"minimum self delegation:", kDefaultMinSelfDelegation},
  };
  std::string desc = "\n";
  // Labels are padded on the right to 29 columns so that the values line up: "delegation amount:"
  // has 18 characters and gets 11 spaces, "commission max change rate:" has 27 and gets 2.
  for (const auto& [label, value] : lines) desc += format::Sprintf("\t%-29s%s\n", label, value);
  return {fs, kFlagNodeID, kFlagPubKey, kFlagAmount, desc};
}

// Fills the registry so that BuildCreateValidatorMsg can run without the create-validator command.
// It must be called after the user's flags are bound, since it keeps their values, and before the
// message is built.
errors::Error PrepareFlagsForTxCreateValidator(const ::zyx::vestragraph::config::Config& config,
                                               const std::string& node_id, const std::string& chain_id,
                                               const ::zyx::crypto::PubKeyPtr& consensus_key) {
  auto& reg = zcli::Config();
  const std::string ip = reg.GetString(kFlagIP);
  if (ip.empty()) {
    // Only a warning: the work goes on, and BuildCreateValidatorMsg later skips the memo because
    // the IP is empty.
    std::fputs("couldn't retrieve an external IP; the tx's memo field will be unset\n", stderr);
  }
  const std::string website = reg.GetString(kFlagWebsite);
  const std::string security_contact = reg.GetString(kFlagSecurityContact);
  const std::string details = reg.GetString(kFlagDetails);
  const std::string identity = reg.GetString(kFlagIdentity);

  // The key is checked and encoded before the first Set, so a failure here leaves the registry
  // untouched.
  if (!consensus_key) return errors::Error::New("no consensus key given");
  auto pub = sdkt::Bech32ifyPubKey(sdkt::kBech32PubKeyTypeConsPub, *consensus_key);
  if (pub.err) return pub.err;

  reg.Set(flags::kFlagChainID, zcli::Setting(chain_id));
  // The name flag holds the key's name, which becomes the sender of the transaction. It is also
  // the fallback for the moniker below.
  reg.Set(flags::kFlagFrom, zcli::Setting(reg.GetString(kFlagName)));
  reg.Set(kFlagNodeID, zcli::Setting(node_id));
  reg.Set(kFlagIP, zcli::Setting(ip));
  // Stored in the Bech32 consensus form because BuildCreateValidatorMsg decodes it with the same
  // key type.
  reg.Set(kFlagPubKey, zcli::Setting(pub.value));
  reg.Set(kFlagMoniker, zcli::Setting(config.Moniker));
  reg.Set(kFlagWebsite, zcli::Setting(website));
  reg.Set(kFlagSecurityContact, zcli::Setting(security_contact));
  reg.Set(kFlagDetails, zcli::Setting(details));
  reg.Set(kFlagIdentity, zcli::Setting(identity));
  // The moniker set above was empty in this case, so the key's name takes its place.
  if (config.Moniker.empty()) reg.Set(kFlagMoniker, zcli::Setting(reg.GetString(kFlagName)));

  const std::pair<const char*, std::string> defaults[] = {
      {kFlagAmount, DefaultAmount()},
      {kFlagCommissionRate, kDefaultCommissionRate},
      {kFlagCommissionMaxRate, kDefaultCommissionMaxRate},
      {kFlagCommissionMaxChangeRate, kDefaultCommissionMaxChangeRate},
      {kFlagMinSelfDelegation, kDefaultMinSelfDelegation},
  };
  for (const auto& [key, value] : defaults) {
    // Only empty settings are filled, so a user's value stays: with an amount given and no rates,
    // the amount is kept and the three commission values come from the table. A flag explicitly
    // set to empty counts as not given.
    if (reg.GetString(key).empty()) reg.Set(key, zcli::Setting(value));
  }
  return {};
}

}  // namespace zyx::sdk::staking::client::cli
