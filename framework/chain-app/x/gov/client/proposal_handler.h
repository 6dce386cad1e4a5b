// How a module plugs a proposal kind into governance: a pair of
// constructors, one for its `tx gov submit-proposal` sub-command and one
// for its REST submission route. The application hands the list of
// handlers to gov's module basic, which builds both when asked.
//
//   auto handler = client::NewProposalHandler(
//       [](const CodecPtr& cdc) { return cli::GetCmdSubmitProposal(cdc); },
//       [](const CLIContext& ctx) { return rest::ProposalRESTHandler{"param_change", PostHandler(ctx)}; });
#pragma once

#include <functional>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/x/gov/client/rest/rest.h"
#include "libs/cli/command.h"

namespace zyx::sdk::gov::client {

using CodecPtr = ::zyx::sdk::client::context::CodecPtr;
using CLIContext = ::zyx::sdk::client::context::CLIContext;

// Builds the kind's `submit-proposal` sub-command.
using CLIHandlerFn = std::function<::zyx::cli::CommandPtr(const CodecPtr& cdc)>;
// Builds the kind's REST sub-route and handler.
using RESTHandlerFn = std::function<rest::ProposalRESTHandler(const CLIContext& ctx)>;

struct ProposalHandler {
  CLIHandlerFn CLIHandler;
  RESTHandlerFn RESTHandler;
};

ProposalHandler NewProposalHandler(CLIHandlerFn cli_handler, RESTHandlerFn rest_handler);

}  // namespace zyx::sdk::gov::client
