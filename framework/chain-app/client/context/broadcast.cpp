// Sending signed transactions to the node, over JSON-RPC or gRPC, and the
// mempool refusals that are answers rather than failures.
#include <algorithm>
#include <cctype>
#include <iostream>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/grpc/client.h"
#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/types/errors/errors.h"
#include "libs/crypto/merkle/hash.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/strings/ascii.h"

namespace zyx::sdk::client::context {

namespace grpcapi = ::zyx::vestragraph::rpc::grpc;
namespace sdkerrors = ::zyx::sdk::types::errors;

namespace {

errors::Error UnsupportedMode(const std::string& mode) {
  return errors::Error::New(format::Sprintf("unsupported return type %s; supported types: sync, async, block", mode));
}

// A block-mode broadcast that ran out of time may still be committed: the
// node took the transaction and the block came later. The error stays as it
// is; standard error gets the hash and how to look it up, so the user does
// not send (and pay) twice.
void SayWhereATimedOutTransactionIs(const errors::Error& err, const std::vector<uint8_t>& tx) {
  // Lowering the text first lets one phrase match any capitals, so "Deadline Exceeded" is found by
  // "deadline".
  const std::string text = ::zyx::strings::ToLowerAscii(err.Text());
  // The function gives up only if none of the three phrases occurs, since a timeout may be worded
  // differently depending on where it arose.
  if (text.find("timed out") == std::string::npos && text.find("deadline") == std::string::npos &&
      text.find("timeout") == std::string::npos) {
    return;
  }
  // The hash is the SHA-256 of the transaction bytes as 64 upper-case hex digits, computed here
  // because the failed call returned no response to take it from.
  std::cerr << TimedOutBroadcastHint(::zyx::encoding::HexEncodeUpper(::zyx::crypto::merkle::Sha256(tx))) << "\n";
}

grpcapi::RequestBroadcastTx Request(const std::vector<uint8_t>& tx) {
  grpcapi::RequestBroadcastTx req;
  req.Tx = tx;
  return req;
}

}  // namespace

// The hash goes in twice, the second time inside a query command that can be copied as it stands.
std::string TimedOutBroadcastHint(const std::string& hash) {
  return "the transaction " + hash + " may still be included in a block: look it up with \"zyxcli query tx " + hash +
         "\" before sending it again";
}

// An empty result means either no error or an error not recognised here, so callers must still
// test the error themselves. A recognised refusal gives a response with just the hash and the code
// set; the node's error text is not carried over.
std::optional<types::TxResponse> CheckCorvaneError(const errors::Error& err, const std::vector<uint8_t>& tx) {
  if (!err) return std::nullopt;
  const std::string text = strings::ToLowerAscii(err.Text());
  struct Refusal {
    // Has to be written in lower case, because it is searched for in text that has been lowered.
    const char* phrase;
    // Holds a function and not the error itself, which lets the table be a compile-time constant;
    // the error is fetched when its phrase matches.
    errors::Error (*registered)();
  };
  static constexpr Refusal kRefusals[] = {
      {"tx already exists in cache", sdkerrors::ErrTxInMempoolCache},
      {"mempool is full", sdkerrors::ErrMempoolIsFull},
      {"tx too large", sdkerrors::ErrTxTooLarge},
  };
  // A phrase may stand anywhere in the text, so an error wrapped in more words still matches. The
  // first entry that fits decides the code.
  for (const Refusal& r : kRefusals) {
    if (text.find(r.phrase) == std::string::npos) continue;
    types::TxResponse res;
    res.TxHash = ::zyx::encoding::HexEncodeUpper(::zyx::crypto::merkle::Sha256(tx));
    res.Code = r.registered().Code();
    return res;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- JSON-RPC

errors::Result<types::TxResponse> CLIContext::BroadcastTx(const std::vector<uint8_t>& tx) const {
  // The mode is compared exactly and there is no fallback: a mode that matches none of the three
  // is refused before a node is asked for.
  if (BroadcastMode == flags::kBroadcastSync) return BroadcastTxSync(tx);
  if (BroadcastMode == flags::kBroadcastAsync) return BroadcastTxAsync(tx);
  if (BroadcastMode == flags::kBroadcastBlock) return BroadcastTxCommit(tx);
  return {types::TxResponse{}, UnsupportedMode(BroadcastMode)};
}

errors::Result<types::TxResponse> CLIContext::BroadcastTxSync(const std::vector<uint8_t>& tx) const {
  auto node = GetNode();
  // Returning here means that nothing has been sent.
  if (node.err) return {types::TxResponse{}, node.err};
  auto res = node.value->BroadcastTxSync(vestragraph::types::Tx(tx));
  // This must come before the plain error test. A full mempool, for example, is then returned as a
  // response carrying a code; in the other order it would leave as a failure. Without an error the
  // check finds nothing and the code goes on.
  if (auto refused = CheckCorvaneError(res.err, tx)) return *refused;
  if (res.err) return {types::TxResponse{}, res.err};
  return types::NewResponseFormatBroadcastTx(&res.value);
}

errors::Result<types::TxResponse> CLIContext::BroadcastTxAsync(const std::vector<uint8_t>& tx) const {
  auto node = GetNode();
  if (node.err) return {types::TxResponse{}, node.err};
  auto res = node.value->BroadcastTxAsync(vestragraph::types::Tx(tx));
  // As in sync mode, a known refusal is turned into an answer before other errors are returned.
  if (auto refused = CheckCorvaneError(res.err, tx)) return *refused;
  if (res.err) return {types::TxResponse{}, res.err};
  return types::NewResponseFormatBroadcastTx(&res.value);
}

errors::Result<types::TxResponse> CLIContext::BroadcastTxCommit(const std::vector<uint8_t>& tx) const {
  auto node = GetNode();
  if (node.err) return {types::TxResponse{}, node.err};
  auto res = node.value->BroadcastTxCommit(vestragraph::types::Tx(tx));
  // Refusals are sorted out first, so the look-up hint is considered just for errors that remain.
  // For those that are not timeouts it prints nothing.
  if (res.err) {
    if (auto refused = CheckCorvaneError(res.err, tx)) return *refused;
    SayWhereATimedOutTransactionIs(res.err, tx);
    // The error is returned even when the hint was printed, so the caller still sees a failure and
    // must not take the hint for success.
    return {types::TxResponse{}, res.err};
  }
  // The block-mode reply has a converter of its own, unlike sync and async, which share one.
  return types::NewResponseFormatBroadcastTxCommit(&res.value);
}

// ---------------------------------------------------------------- gRPC

errors::Result<types::TxResponse> CLIContext::BroadcastTxByGRPC(const std::vector<uint8_t>& tx) const {
  // Reads the same BroadcastMode as the JSON-RPC dispatcher and refuses unknown modes with the
  // same error, so the two lists of modes have to be kept in step.
  if (BroadcastMode == flags::kBroadcastSync) return BroadcastTxSyncByGRPC(tx);
  if (BroadcastMode == flags::kBroadcastAsync) return BroadcastTxAsyncByGRPC(tx);
  if (BroadcastMode == flags::kBroadcastBlock) return BroadcastTxCommitByGRPC(tx);
  return {types::TxResponse{}, UnsupportedMode(BroadcastMode)};
}

errors::Result<types::TxResponse> CLIContext::BroadcastTxSyncByGRPC(const std::vector<uint8_t>& tx) const {
  auto api = GetGRPCNode();
  if (api.err) return {types::TxResponse{}, api.err};
  auto res = api.value->BroadcastTxSync(sync::Context::Background(), Request(tx));
  // The phrases are matched on the error text alone, so the check made for JSON-RPC errors serves
  // gRPC errors too, provided the node's words are in the text.
  if (auto refused = CheckCorvaneError(res.err, tx)) return *refused;
  if (res.err) return {types::TxResponse{}, res.err};
  return types::NewGRPCResponseFormatBroadcastTx(&res.value);
}

errors::Result<types::TxResponse> CLIContext::BroadcastTxAsyncByGRPC(const std::vector<uint8_t>& tx) const {
  auto api = GetGRPCNode();
  if (api.err) return {types::TxResponse{}, api.err};
  auto res = api.value->BroadcastTxAsync(sync::Context::Background(), Request(tx));
  // Also runs before the plain error test, so a transaction already in the cache comes back with
  // its hash and code.
  if (auto refused = CheckCorvaneError(res.err, tx)) return *refused;
  if (res.err) return {types::TxResponse{}, res.err};
  return types::NewGRPCResponseFormatBroadcastTx(&res.value);
}

errors::Result<types::TxResponse> CLIContext::BroadcastTxCommitByGRPC(const std::vector<uint8_t>& tx) const {
  auto api = GetGRPCNode();
  if (api.err) return {types::TxResponse{}, api.err};
  auto res = api.value->BroadcastTxCommit(sync::Context::Background(), Request(tx));
  // Follows the order of the JSON-RPC block mode: known refusal, then hint, then the error itself.
  // A change to one of the two should be made in both.
  if (res.err) {
    if (auto refused = CheckCorvaneError(res.err, tx)) return *refused;
    SayWhereATimedOutTransactionIs(res.err, tx);
    return {types::TxResponse{}, res.err};
  }
  return types::NewGRPCResponseFormatBroadcastTxCommit(&res.value);
}

}  // namespace zyx::sdk::client::context
