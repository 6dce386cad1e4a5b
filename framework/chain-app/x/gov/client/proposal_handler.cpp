/*
 * Pairs a proposal kind's command builder with its REST builder, moving both in and calling
 * neither.
 */
#include "framework/chain-app/x/gov/client/proposal_handler.h"

#include <utility>

namespace zyx::sdk::gov::client {

ProposalHandler NewProposalHandler(CLIHandlerFn cli_handler, RESTHandlerFn rest_handler) {
  return ProposalHandler{std::move(cli_handler), std::move(rest_handler)};
}

}  // namespace zyx::sdk::gov::client
