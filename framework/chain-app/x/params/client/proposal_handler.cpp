/*
 * Pairs the param-change command with its REST route in one handler object, built once on first
 * request and shared from then on.
 */
#include "framework/chain-app/x/params/client/proposal_handler.h"

#include <mutex>

#include "framework/chain-app/x/params/client/cli/tx.h"
#include "framework/chain-app/x/params/client/rest/rest.h"

namespace zyx::sdk::params::client {

namespace {
std::once_flag g_once;
// Never deleted, so references handed out stay valid until the process ends.
const gov::client::ProposalHandler* g_handler = nullptr;
}  // namespace

void RegisterProposalHandler() {
  std::call_once(g_once, [] {
    g_handler = new gov::client::ProposalHandler(gov::client::NewProposalHandler(
        [](const gov::client::CodecPtr& cdc) { return cli::GetCmdSubmitProposal(cdc); },
        [](const gov::client::CLIContext& ctx) { return rest::ProposalRESTHandler(ctx); }));
  });
}

const gov::client::ProposalHandler& ProposalHandler() {
  // Makes the dereference below valid even when start-up has not registered the handler.
  RegisterProposalHandler();
  return *g_handler;
}

}  // namespace zyx::sdk::params::client
