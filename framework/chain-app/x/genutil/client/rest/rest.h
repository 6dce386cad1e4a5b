// The genesis transactions of the node the client talks to, as a REST
// answer: the transaction search route answers them for height 0.
//
//   genutil::client::rest::QueryGenesisTxs(ctx, w);
#pragma once

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"

namespace zyx::sdk::genutil::client::rest {

using CLIContext = ::zyx::sdk::client::context::CLIContext;
using ResponseWriter = ::zyx::sdk::client::router::ResponseWriter;

// Asks the node for its genesis document, reads the "genutil" entry of its
// "app_state" with the context's codec and answers the genesis
// transactions, each decoded as a Tx, as a bare list (each element in its
// type envelope; [] when there are none). Every failure answers 500:
// "failed to retrieve genesis from client: %s", "failed to decode genesis
// doc: %s", the decoding error of the "genutil" entry, "failed to decode
// genesis transaction: %s".
void QueryGenesisTxs(const CLIContext& ctx, ResponseWriter& w);

}  // namespace zyx::sdk::genutil::client::rest
