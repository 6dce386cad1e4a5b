// The `param-change [proposal-file]` command that governance places under
// `tx gov submit-proposal`: it reads a parameter-change proposal file
// (params/client/utils), builds the MsgSubmitProposal signed by `--from`,
// checks it and hands it to the transaction pipeline.
//
//   auto cmd = cli::GetCmdSubmitProposal(cdc);   // no flags of its own
//   gov_tx = govcli::GetTxCmd("gov", cdc, {cmd});  // adds the transaction flags
//
// Each change's value goes into the message as the exact JSON text of the
// file: 105 stays the three characters 105, "105" keeps its quotation marks.
#pragma once

#include "framework/chain-app/client/context/context.h"
#include "libs/cli/command.h"

namespace zyx::sdk::params::client::cli {

::zyx::cli::CommandPtr GetCmdSubmitProposal(const ::zyx::sdk::client::context::CodecPtr& cdc);

}  // namespace zyx::sdk::params::client::cli
