// The upgrade module's commands: `query upgrade plan` and `applied`, the
// empty `tx upgrade` group, and `software-upgrade`, which governance mounts
// under `tx gov submit-proposal`.
//
// custom/upgrade/current is read here as the amino JSON of a Plan (the REST
// route reads the same answer as amino binary; only the reader matching the
// node succeeds). `applied` prints the block meta of the applied height as
// indented JSON whatever the output format.
#pragma once

#include <string>

#include "framework/chain-app/client/context/context.h"
#include "libs/cli/command.h"

namespace zyx::sdk::upgrade::client::cli {

using CodecPtr = ::zyx::sdk::client::context::CodecPtr;

inline constexpr char kFlagUpgradeHeight[] = "upgrade-height";
// The usage line writes --upgrade-time and --upgrade-info; the flags are
// "time" and "info".
inline constexpr char kFlagUpgradeTime[] = "time";
inline constexpr char kFlagUpgradeInfo[] = "info";
// The one form --time takes.
inline constexpr char kTimeFormat[] = "2006-01-02T15:04:05Z";

::zyx::cli::CommandPtr GetQueryCmd(const CodecPtr& cdc);
::zyx::cli::CommandPtr GetTxCmd();
::zyx::cli::CommandPtr GetPlanCmd(const CodecPtr& cdc);
::zyx::cli::CommandPtr GetAppliedHeightCmd(const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdSubmitUpgradeProposal(const CodecPtr& cdc);

}  // namespace zyx::sdk::upgrade::client::cli
