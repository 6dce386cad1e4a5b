// The staking transaction commands under `tx staking`: create-validator,
// edit-validator, delegate, redelegate and unbond. Each turns its arguments
// and flags into one staking message signed by `--from` and hands it to the
// transaction pipeline (printed unsigned with --generate-only, else
// completed, confirmed, signed and broadcast). The commands neither query
// the node themselves nor run the message's ValidateBasic: range rules are
// the node's.
//
//   tx->AddCommand(cli::GetTxCmd("staking", cdc));
//
// Flag values are read by name from the configuration registry, into which
// the command-line root binds the running command's flags.
//
// The genesis helpers (BuildCreateValidatorMsg, CreateValidatorMsgHelpers,
// PrepareFlagsForTxCreateValidator) build a create-validator message
// outside the `tx` command; the module basic offers them to genesis tools.
#pragma once

#include <memory>
#include <string>

#include "core/consensus/vestragraph/config/config.h"
#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/types/tx_msg.h"
#include "framework/chain-app/x/auth/types/txbuilder.h"
#include "framework/chain-app/x/staking/types/commission.h"
#include "libs/amino/amino.h"
#include "libs/cli/command.h"
#include "libs/cli/flagset.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::staking::client::cli {

using CLIContext = ::zyx::sdk::client::context::CLIContext;
using CodecPtr = std::shared_ptr<const ::zyx::amino::Codec>;
using ::zyx::sdk::auth::types::TxBuilder;

// Flag names (also the registry keys).
inline constexpr char kFlagAddressValidator[] = "validator";
inline constexpr char kFlagPubKey[] = "pubkey";
inline constexpr char kFlagAmount[] = "amount";
inline constexpr char kFlagMoniker[] = "moniker";
inline constexpr char kFlagIdentity[] = "identity";
inline constexpr char kFlagWebsite[] = "website";
inline constexpr char kFlagSecurityContact[] = "security-contact";
inline constexpr char kFlagDetails[] = "details";
inline constexpr char kFlagCommissionRate[] = "commission-rate";
inline constexpr char kFlagCommissionMaxRate[] = "commission-max-rate";
inline constexpr char kFlagCommissionMaxChangeRate[] = "commission-max-change-rate";
inline constexpr char kFlagMinSelfDelegation[] = "min-self-delegation";
inline constexpr char kFlagIP[] = "ip";
inline constexpr char kFlagNodeID[] = "node-id";
// The genesis tool's key name.
inline constexpr char kFlagName[] = "name";

// The port the generate-only memo names ("<node-id>@<ip>:26656").
inline constexpr char kDefaultP2PPort[] = "26656";

// The named flag sets. Each call gives a fresh set, so two commands (or two
// runs in one process) never share a parsed value; AddFlagSet copies a set
// into a command's flags.
::zyx::cli::FlagSet FsPk();
::zyx::cli::FlagSet FsAmount();
::zyx::cli::FlagSet FsDescriptionCreate();
::zyx::cli::FlagSet FsCommissionCreate();
::zyx::cli::FlagSet FsCommissionUpdate();
::zyx::cli::FlagSet FsMinSelfDelegation();
::zyx::cli::FlagSet FsDescriptionEdit();
void AddFlagSet(::zyx::cli::FlagSet& into, const ::zyx::cli::FlagSet& set);

// The genesis defaults: 100 x 10^18 "zyx" as a coin text, and the rates.
const std::string& DefaultAmount();
inline constexpr char kDefaultCommissionRate[] = "0.1";
inline constexpr char kDefaultCommissionMaxRate[] = "0.2";
inline constexpr char kDefaultCommissionMaxChangeRate[] = "0.01";
inline constexpr char kDefaultMinSelfDelegation[] = "1";

// The `staking` group with its five commands, each with the transaction
// flags. The store key is accepted for the module basic; no command uses it.
::zyx::cli::CommandPtr GetTxCmd(const std::string& store_key, CodecPtr cdc);
::zyx::cli::CommandPtr GetCmdCreateValidator(CodecPtr cdc);
::zyx::cli::CommandPtr GetCmdEditValidator(CodecPtr cdc);
::zyx::cli::CommandPtr GetCmdDelegate(CodecPtr cdc);
::zyx::cli::CommandPtr GetCmdRedelegate(const std::string& store_key, CodecPtr cdc);
::zyx::cli::CommandPtr GetCmdUnbond(const std::string& store_key, CodecPtr cdc);

// The create-validator message from the registry, operator = the
// context's FromAddress (delegator and validator alike). With
// "generate-only" and both "ip" and "node-id" set, the builder's memo
// becomes "<node-id>@<ip>:26656" (replacing --memo); otherwise the builder
// comes back unchanged, also on error.
struct CreateValidatorBuild {
  TxBuilder txb;
  std::shared_ptr<sdk::types::Msg> msg;
};
errors::Result<CreateValidatorBuild> BuildCreateValidatorMsg(const CLIContext& ctx, const TxBuilder& txb);

// "must specify all validator commission parameters" when any text is
// empty; then the decimal parse errors in order rate, max, max change.
// No bounds are checked.
errors::Result<types::CommissionRates> BuildCommissionRates(const std::string& rate, const std::string& max_rate,
                                                            const std::string& max_change_rate);

// The genesis tool's flags (no moniker), the names of its node-id, pubkey
// and amount flags, and the text listing the genesis defaults.
struct CreateValidatorHelpers {
  std::shared_ptr<::zyx::cli::FlagSet> flags;
  std::string node_id_flag;
  std::string pubkey_flag;
  std::string amount_flag;
  std::string defaults_desc;
};
CreateValidatorHelpers CreateValidatorMsgHelpers(const std::string& default_ip);

// Fills the registry for BuildCreateValidatorMsg from a genesis tool's
// inputs: chain id, from (= "name"), node id, ip, the consensus key as
// bech32 "zyxvalconspub...", the moniker (the node's, else "name"), and
// the genesis defaults for amount and rates left empty. A key that cannot
// be written in bech32 is returned as an error.
errors::Error PrepareFlagsForTxCreateValidator(const ::zyx::vestragraph::config::Config& config,
                                               const std::string& node_id, const std::string& chain_id,
                                               const ::zyx::crypto::PubKeyPtr& consensus_key);

}  // namespace zyx::sdk::staking::client::cli
