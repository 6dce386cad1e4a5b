/*
 * Connects the REST paths for node status, blocks and validator sets to the queries that answer
 * them. A handler parses its input first, then for a numbered height asks the node for the chain
 * height, and only then runs the query. Bad input gives 400, a height above the chain 404, and a
 * failed query 500. Node information, sync state and blocks are written bare, while validator sets
 * are wrapped in an envelope that carries a height.
 */
#include <optional>
#include <string_view>

#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "framework/chain-app/client/rpc/rpc.h"
#include "framework/chain-app/types/rest/rest.h"

namespace zyx::sdk::client::rpc {
namespace {

// A path height: a base-10 signed 64-bit number.
std::optional<int64_t> ParseHeight(std::string_view text) {
  // Takes signed decimal only: "abc" and "0x5" give nullopt, while "-1" is a valid number and is
  // passed on.
  auto v = types::rest::ParseDecimalInt(text);
  if (v.err) return std::nullopt;
  return v.value;
}

// Used when the request names no limit; a set of 250 then shows its first 100 validators.
constexpr int kDefaultValidatorLimit = 100;

}  // namespace

void RegisterRPCRoutes(const context::CLIContext& ctx, router::Router& r) {
  r.HandleFunc("/node_info", NodeInfoRequestHandlerFn(ctx)).Methods("GET");
  r.HandleFunc("/syncing", NodeSyncingRequestHandlerFn(ctx)).Methods("GET");
  // The latest paths are registered ahead of the {height} patterns, which fit the word "latest" as
  // well. Handled as a height, that word would fail ParseHeight and be answered with 400.
  r.HandleFunc("/blocks/latest", LatestBlockRequestHandlerFn(ctx)).Methods("GET");
  r.HandleFunc("/blocks/{height}", BlockRequestHandlerFn(ctx)).Methods("GET");
  r.HandleFunc("/validatorsets/latest", LatestValidatorSetRequestHandlerFn(ctx)).Methods("GET");
  r.HandleFunc("/validatorsets/{height}", ValidatorSetRequestHandlerFn(ctx)).Methods("GET");
}

router::HandlerFunc NodeInfoRequestHandlerFn(context::CLIContext ctx) {
  return [ctx](router::ResponseWriter& w, router::Request& /*req*/) {
    context::CLIContext c = ctx;
    auto status = getNodeStatus(c);
    if (status.err) return types::rest::WriteErrorResponse(w, 500, status.err.Text());
    // Two sources meet here: the node info comes from the node's status, the version from this
    // program's own build.
    NodeInfoResponse resp{status.value.NodeInfo, ApplicationVersion::From(version::NewInfo())};
    types::rest::PostProcessResponseBare(w, c, resp);
  };
}

router::HandlerFunc NodeSyncingRequestHandlerFn(context::CLIContext ctx) {
  return [ctx](router::ResponseWriter& w, router::Request& /*req*/) {
    context::CLIContext c = ctx;
    auto status = getNodeStatus(c);
    if (status.err) return types::rest::WriteErrorResponse(w, 500, status.err.Text());
    types::rest::PostProcessResponseBare(w, c, SyncingResponse{status.value.SyncInfo.CatchingUp});
  };
}

router::HandlerFunc LatestBlockRequestHandlerFn(context::CLIContext ctx) {
  return [ctx](router::ResponseWriter& w, router::Request& /*req*/) {
    context::CLIContext c = ctx;
    // No height means latest, so neither parsing nor a comparison with the chain height is needed.
    auto block = getBlock(c, std::nullopt);
    if (block.err) return types::rest::WriteErrorResponse(w, 500, block.err.Text());
    // The value is already JSON text from getBlock, and it reaches the client as that JSON, not as
    // a quoted string.
    types::rest::PostProcessResponseBare(w, c, block.value);
  };
}

router::HandlerFunc BlockRequestHandlerFn(context::CLIContext ctx) {
  return [ctx](router::ResponseWriter& w, router::Request& req) {
    context::CLIContext c = ctx;
    // Parsing comes first, so a malformed height is refused without a call to the node.
    auto height = ParseHeight(req.Var("height"));
    if (!height) {
      return types::rest::WriteErrorResponse(
          w, 400, "couldn't parse block height. Assumed format is '/block/{height}'.");
    }
    auto chain_height = GetChainHeight(c);
    // The client gets this fixed text whatever went wrong; the node's own error is dropped.
    if (chain_height.err) return types::rest::WriteErrorResponse(w, 500, "failed to parse chain height");
    // The comparison is strict: with the chain at 10, height 10 is served and 11 gives 404. A
    // negative height passes and is left to the node to judge.
    if (*height > chain_height.value) {
      return types::rest::WriteErrorResponse(w, 404, "requested block height is bigger then the chain length");
    }
    auto block = getBlock(c, *height);
    if (block.err) return types::rest::WriteErrorResponse(w, 500, block.err.Text());
    types::rest::PostProcessResponseBare(w, c, block.value);
  };
}

router::HandlerFunc LatestValidatorSetRequestHandlerFn(context::CLIContext ctx) {
  return [ctx](router::ResponseWriter& w, router::Request& req) {
    context::CLIContext c = ctx;
    auto args = types::rest::ParseHTTPArgsWithLimit(req, kDefaultValidatorLimit);
    if (args.err) return types::rest::WriteErrorResponse(w, 400, "failed to parse pagination parameters");
    auto out = GetValidators(c, std::nullopt, args.value.page, args.value.limit);
    // Everything GetValidators reports ends up as 500, including a page beyond the end of the set.
    if (out.err) return types::rest::WriteErrorResponse(w, 500, out.err.Text());
    // The envelope's height is the context's, not that of the set: a context at 7 asked for set 3
    // answers "height":"7" with "block_height":"3" inside.
    types::rest::PostProcessResponse(w, c, out.value);
  };
}

router::HandlerFunc ValidatorSetRequestHandlerFn(context::CLIContext ctx) {
  return [ctx](router::ResponseWriter& w, router::Request& req) {
    context::CLIContext c = ctx;
    // Pagination is read before the height, so a request with both wrong gets the pagination
    // error.
    auto args = types::rest::ParseHTTPArgsWithLimit(req, kDefaultValidatorLimit);
    if (args.err) return types::rest::WriteErrorResponse(w, 400, "failed to parse pagination parameters");
    auto height = ParseHeight(req.Var("height"));
    if (!height) return types::rest::WriteErrorResponse(w, 400, "failed to parse block height");
    auto chain_height = GetChainHeight(c);
    if (chain_height.err) return types::rest::WriteErrorResponse(w, 500, "failed to parse chain height");
    // Checked before GetValidators, which on an untrusted node may fetch many pages and certify a
    // header.
    if (*height > chain_height.value) {
      return types::rest::WriteErrorResponse(w, 404, "requested block height is bigger then the chain length");
    }
    auto out = GetValidators(c, *height, args.value.page, args.value.limit);
    if (out.err) return types::rest::WriteErrorResponse(w, 500, out.err.Text());
    types::rest::PostProcessResponse(w, c, out.value);
  };
}

}  // namespace zyx::sdk::client::rpc
