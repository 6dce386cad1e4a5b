/*
 * Answers a REST request with the transactions stored in the node's genesis document. Data passes
 * through successive decodings: the document from the node, its application state, the genutil
 * entry within it, then each raw transaction. Each step that fails writes one error response and
 * returns at once, so later steps can rely on earlier results.
 */
#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "framework/chain-app/types/rest/rest.h"
#include "framework/chain-app/types/tx_msg.h"
#include "framework/chain-app/x/genutil/client/rest/rest.h"
#include "framework/chain-app/x/genutil/types/genesis.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::sdk::genutil::client::rest {

namespace sdkrest = ::zyx::sdk::types::rest;
namespace gtypes = ::zyx::sdk::genutil::types;

void QueryGenesisTxs(const CLIContext& ctx, ResponseWriter& w) {
  auto node = ctx.GetNode();
  if (node.err) {
    return sdkrest::WriteErrorResponse(
        w, 500, format::Sprintf("failed to retrieve genesis from client: %s", node.err.Text()));
  }
  auto genesis = node.value->Genesis();
  if (genesis.err) {
    return sdkrest::WriteErrorResponse(
        w, 500, format::Sprintf("failed to retrieve genesis from client: %s", genesis.err.Text()));
  }
  // Tested after the node calls, so when both the node and the codec are unavailable the node's
  // error is the one reported.
  if (!ctx.Codec) return sdkrest::WriteErrorResponse(w, 500, "no codec set in the client context");
  const amino::Codec& cdc = *ctx.Codec;

  // A document without "app_state" leaves the text empty, which the codec
  // refuses like any other undecodable state.
  const std::string app_state_json = genesis.value.Genesis ? genesis.value.Genesis->AppState.text : std::string();
  gtypes::AppState app_state;
  if (auto err = amino::json::UnmarshalJSON(cdc, app_state_json, &app_state)) {
    return sdkrest::WriteErrorResponse(w, 500, format::Sprintf("failed to decode genesis doc: %s", err.Text()));
  }

  auto state = gtypes::GetGenesisStateFromAppState(cdc, app_state);
  // This error is passed on without a prefix, unlike the other decoding failures.
  if (state.err) return sdkrest::WriteErrorResponse(w, 500, state.err.Text());

  // The whole list is decoded before anything is written, so a bad transaction at the end still
  // yields a clean 500 instead of a partial list.
  std::vector<std::shared_ptr<sdk::types::Tx>> txs;
  txs.reserve(state.value.GenTxs.size());
  for (const auto& raw : state.value.GenTxs) {
    // Declared inside the loop so that each decoding starts from a null pointer; the type name in
    // the JSON selects the concrete kind.
    std::shared_ptr<sdk::types::Tx> tx;
    if (auto err = amino::json::UnmarshalJSON(cdc, raw.text, &tx)) {
      return sdkrest::WriteErrorResponse(
          w, 500, format::Sprintf("failed to decode genesis transaction: %s", err.Text()));
    }
    txs.push_back(std::move(tx));
  }
  sdkrest::PostProcessResponseBare(w, ctx, txs);
}

}  // namespace zyx::sdk::genutil::client::rest
