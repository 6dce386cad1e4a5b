// The client context: the value every command and REST handler carries. It
// holds the node clients, the chain id, the sender, the output settings and
// the light-client verifier, read once from the configuration registry, and
// offers the application queries (proof-checked when the node is not
// trusted), the broadcasts and the printing of results.
//
//   auto ctx = context::NewCLIContext().WithCodec(cdc);     // set-up failures exit 1
//   auto res = ctx.QueryStore(key, "acc");                  // Result<QueryAnswer>
//   if (context::IsNodeAnswerError(res.err)) ...            // the node's non-zero code
//   auto tx = ctx.BroadcastTx(bytes);                       // by ctx.BroadcastMode
//   errors::Error err = ctx.PrintOutput(tx.value);
//
// A test points a context at a node without a terminal, a keyring or the
// registry by filling the record itself:
//
//   auto ctx = context::CLIContext{}.WithNodeURI(node->Remote()).WithCodec(cdc);
//   ctx.TrustNode = true;                           // or .WithVerifier(verifier)
//
// The account retriever (and anything else taking auth's NodeQuerier) is
// served by the adapter of node_querier.h.
//
// Every With... returns a modified copy. Copies share the clients, the
// verifier and the codec; nothing here locks, the shared handles are safe
// for concurrent use on their own.
#pragma once

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/chain-app/client/context/print.h"
#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/crypto/keys/keybase.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/result.h"
#include "libs/amino/amino.h"
#include "libs/errors/errors.h"
#include "libs/kv/kv.h"

namespace zyx::abci::types {
struct ResponseQuery;
}  // namespace zyx::abci::types
namespace zyx::vestragraph::types {
struct SignedHeader;  // core/consensus/vestragraph/types/block.h, for Verify
}  // namespace zyx::vestragraph::types
namespace zyx::vestragraph::lite {
class Verifier;
}  // namespace zyx::vestragraph::lite
namespace zyx::vestragraph::rpc::client {
class Client;
}  // namespace zyx::vestragraph::rpc::client
namespace zyx::vestragraph::rpc::grpc {
class BroadcastAPIClient;
}  // namespace zyx::vestragraph::rpc::grpc

namespace zyx::sdk::client::context {

using NodeClientPtr = std::shared_ptr<::zyx::vestragraph::rpc::client::Client>;
using GRPCClientPtr = std::shared_ptr<::zyx::vestragraph::rpc::grpc::BroadcastAPIClient>;
using VerifierPtr = std::shared_ptr<::zyx::vestragraph::lite::Verifier>;
using CodecPtr = std::shared_ptr<const ::zyx::amino::Codec>;
using SignedHeader = ::zyx::vestragraph::types::SignedHeader;
using KVPair = ::zyx::kv::Pair;

// What a query gives: the answer's value (empty on error), the height the
// node answered at (also with the node's refusal and a failed proof) and the
// answer's code and codespace (non-zero and set only with the node's
// refusal).
struct QueryAnswer {
  std::vector<uint8_t> value;
  int64_t height = 0;
  uint32_t code = 0;
  std::string codespace;
};
// QueryWithData bound to one context (the gas estimate's node querier).
using QueryFunc = std::function<errors::Result<QueryAnswer>(const std::string& path, const std::vector<uint8_t>& data)>;

// The marker of a query the node answered with a non-zero code; such an
// error's text is the answer's log, whole. Recognise it with
// IsNodeAnswerError, never by text: transport, proof and decoding errors
// are not of this kind.
ZYX_SENTINEL(ErrNodeAnswer, "node answered with a non-zero code")
bool IsNodeAnswerError(const errors::Error& err);

// An answer certified at the height it reports must be the height asked
// for (0: none asked, any height will do): "height mismatch: asked for
// height %d, node answered at height %d" otherwise. The store queries apply
// it before their proof check; block and validator queries before theirs.
errors::Error CheckAnswerHeight(int64_t asked, int64_t answered);

// The endpoint the node clients' websocket uses.
inline constexpr char kWebsocketEndpoint[] = "/websocket";
// The verifier's in-memory cache of trusted commits.
inline constexpr int kVerifierCacheSize = 10;

class CLIContext {
 public:
  types::AccAddress FromAddress;
  NodeClientPtr Client;
  NodeClientPtr GuardClient;
  GRPCClientPtr GrpcClient;
  std::string ChainID;
  crypto::keys::KeybasePtr Keybase;
  // Where prompts read (shared by every copy); null: standard input.
  std::shared_ptr<input::Reader> Input;
  // The transaction pipeline's printed documents; null counts as std::cout.
  std::ostream* Output = &std::cout;
  std::string OutputFormat;
  int64_t Height = 0;
  std::string HomeDir;
  std::string NodeURI;
  std::string From;
  std::string BroadcastMode;
  VerifierPtr Verifier;
  // Why no verifier could be made for a node not trusted ("" otherwise):
  // verified reads fail with the fixed text and this says the cause.
  std::string VerifierError;
  std::string FromName;
  CodecPtr Codec;
  bool TrustNode = false;
  bool UseLedger = false;
  bool Simulate = false;
  bool GenerateOnly = false;
  bool Indent = false;
  bool SkipConfirm = false;

  // ---------------------------------------------------------- copy-and-modify
  CLIContext WithInput(std::shared_ptr<input::Reader> r) const;
  CLIContext WithCodec(CodecPtr cdc) const;
  CLIContext WithOutput(std::ostream* w) const;
  CLIContext WithFrom(std::string from) const;  // From only
  CLIContext WithTrustNode(bool trust) const;   // TrustNode only
  // A new node client for the address (NewHTTP with "/websocket"); an
  // address it rejects is a fatal error (errors::Panic).
  CLIContext WithNodeURI(std::string uri) const;
  CLIContext WithHeight(int64_t height) const;
  CLIContext WithClient(NodeClientPtr client) const;  // NodeURI unchanged
  CLIContext WithUseLedger(bool use) const;
  CLIContext WithVerifier(VerifierPtr verifier) const;
  CLIContext WithChainID(std::string chain_id) const;
  CLIContext WithGenerateOnly(bool generate_only) const;
  CLIContext WithSimulation(bool simulate) const;
  CLIContext WithFromName(std::string name) const;
  CLIContext WithFromAddress(types::AccAddress addr) const;
  CLIContext WithBroadcastMode(std::string mode) const;
  // Not among the registry's settings; for callers that build a context by
  // hand (tests, the REST server's copies).
  CLIContext WithHomeDir(std::string home) const;
  CLIContext WithOutputFormat(std::string format) const;
  CLIContext WithIndent(bool indent) const;

  // ---------------------------------------------------------- accessors
  // The client, or "no RPC client defined" (with the call stack).
  errors::Result<NodeClientPtr> GetNode() const;
  // The guard client, or "no guard RPC client defined".
  errors::Result<NodeClientPtr> GetGuardNode() const;
  // The gRPC client, or "no GRPC client defined".
  errors::Result<GRPCClientPtr> GetGRPCNode() const;
  types::AccAddress GetFromAddress() const { return FromAddress; }
  std::string GetFromName() const { return FromName; }
  // Input, or the process-wide reader over standard input.
  input::Reader& InputReader() const;

  // ---------------------------------------------------------- queries
  // "abci_query" at Height, prove = !TrustNode. A node's non-zero code is an
  // error whose text is the answer's log (IsNodeAnswerError); direct store
  // key queries ("/store/<name>/key") from an untrusted node are checked
  // against the header certified at the answer's height + 1.
  errors::Result<QueryAnswer> Query(const std::string& path) const;
  errors::Result<QueryAnswer> QueryWithData(const std::string& path, const std::vector<uint8_t>& data) const;
  // "/store/<store_name>/key" with the key as data.
  errors::Result<QueryAnswer> QueryStore(const std::vector<uint8_t>& key, const std::string& store_name) const;
  // "/store/<store_name>/subspace": the pairs under the prefix, decoded with
  // Codec (never proof-checked). On error: no pairs, the height, the error;
  // an answer that does not decode is an error too.
  struct SubspaceAnswer {
    std::vector<KVPair> pairs;
    int64_t height = 0;
  };
  errors::Result<SubspaceAnswer> QuerySubspace(const std::vector<uint8_t>& prefix, const std::string& store_name) const;
  // QueryWithData bound to a copy of this context.
  QueryFunc QueryWithDataFunc() const;

  // The header at `height`, certified by the verifier: GetCertifiedCommit
  // (waits for the node to reach the height). Without a verifier "missing
  // valid certifier to verify data from distrusted node"; below the trusted
  // store's base the trust-base message carrying the height.
  errors::Result<SignedHeader> Verify(int64_t height) const;

  // ---------------------------------------------------------- broadcasting
  // By BroadcastMode ("sync", "async", "block", case-sensitive); any other
  // mode: an empty response and "unsupported return type %s; supported
  // types: sync, async, block". A mempool refusal (codes 19, 20, 21) is a
  // response with the hash and the code, not an error.
  errors::Result<types::TxResponse> BroadcastTx(const std::vector<uint8_t>& tx) const;
  errors::Result<types::TxResponse> BroadcastTxSync(const std::vector<uint8_t>& tx) const;
  errors::Result<types::TxResponse> BroadcastTxAsync(const std::vector<uint8_t>& tx) const;
  // A transaction refused by the check or in the block is a response with
  // the node's code and log, not an error.
  errors::Result<types::TxResponse> BroadcastTxCommit(const std::vector<uint8_t>& tx) const;
  // The same over GrpcClient (needs no node client).
  errors::Result<types::TxResponse> BroadcastTxByGRPC(const std::vector<uint8_t>& tx) const;
  errors::Result<types::TxResponse> BroadcastTxSyncByGRPC(const std::vector<uint8_t>& tx) const;
  errors::Result<types::TxResponse> BroadcastTxAsyncByGRPC(const std::vector<uint8_t>& tx) const;
  errors::Result<types::TxResponse> BroadcastTxCommitByGRPC(const std::vector<uint8_t>& tx) const;

  // ---------------------------------------------------------- output
  // "text": the value's YAML; "json": its amino JSON with Codec (indented by
  // two blanks with Indent); any other format: nothing. The text and one
  // line feed go to standard output; an encoding error prints nothing.
  template <class T>
  errors::Error PrintOutput(const T& v) const {
    auto text = RenderOutput(v);
    if (text.err) return text.err;
    WriteStdoutLine(text.value);
    return {};
  }
  // What PrintOutput prints, without the line feed.
  template <class T>
  errors::Result<std::string> RenderOutput(const T& v) const {
    if (OutputFormat == "text") return print::YAML(v, CodecOrDefault());
    if (OutputFormat == "json") {
      if (!Codec) return errors::Error::New("no codec set for JSON output");
      return print::JSON(*Codec, v, Indent);
    }
    return std::string();
  }

 private:
  const amino::Codec& CodecOrDefault() const;
  static void WriteStdoutLine(const std::string& text);
  errors::Error verifyProof(const std::string& path, const abci::types::ResponseQuery& answer,
                            const std::vector<uint8_t>& data) const;
};

// ------------------------------------------------------------- construction
// NewCLIContextWithInputAndFrom(standard input, registry "from").
CLIContext NewCLIContext();
CLIContext NewCLIContextWithInput(std::shared_ptr<input::Reader> in);
// The context from the registry. Set-up failures print on standard output
// and exit 1 ("failed to get from fields: %v\n", "failted to get client:
// %v\n", "failted to get guard noe client: %v\n", "failed to create
// verifier: %s\n" when "trust-node" was set explicitly).
CLIContext NewCLIContextWithInputAndFrom(std::shared_ptr<input::Reader> in, const std::string& from);

// The sender's address and key name. Empty from: both empty, no keyring.
// Generate-only: from must be an address ("must provide a valid Bech32
// address for generate-only: ..."). Otherwise the keyring ("keyring-backend",
// "home") is opened and the key is looked up by address when from is a whole
// address (types::ParseAccAddress: bech32 or 40 hexadecimal digits), else by
// name.
struct FromFields {
  types::AccAddress address;
  std::string name;
};
errors::Result<FromFields> GetFromFields(input::Reader& in, const std::string& from, bool generate_only);

// The verifier for a context (none when TrustNode); its trusted store in
// <HomeDir>/<ChainID>/.lite_verifier. Errors in the order chain id, home,
// node: "must provide a valid chain ID to create verifier", "must provide a
// valid home directory to create verifier", "must provide a valid RPC
// client or RPC URI to create verifier".
errors::Result<VerifierPtr> CreateVerifier(const CLIContext& ctx, int cache_size);

// The separate line of standard error after a verified read failed with
// `failure` ("" when there is nothing to add): the trusted store `dir`
// could not be opened (`why_none`; held by another process: use
// --trust-node or another home), or it trusts validators the chain does
// not have (a chain made anew under the same id: how to start it afresh).
std::string TrustedStoreHint(const std::string& dir, const std::string& why_none, const errors::Error& failure);

// ------------------------------------------------------------- broadcasting
// What standard error says after a block-mode broadcast timed out: the
// transaction (its upper-case SHA-256 hex `hash`) may still be committed,
// and how to look it up.
std::string TimedOutBroadcastHint(const std::string& hash);

// A mempool refusal in err's text (any case): the response with the
// transaction's upper-case SHA-256 hex and code 19 ("tx already exists in
// cache"), 20 ("mempool is full") or 21 ("tx too large"), tested in that
// order; none otherwise and for no error.
std::optional<types::TxResponse> CheckCorvaneError(const errors::Error& err, const std::vector<uint8_t>& tx);

// ------------------------------------------------------------- store paths
// True exactly for "/store/<name without '/'>/key".
bool isQueryStoreWithProof(std::string_view path);
// The store name of "/store/<name>/key"; "expected path to start with /"
// or "expected format like /store/<storeName>/key".
errors::Result<std::string> parseQueryStorePath(std::string_view path);

}  // namespace zyx::sdk::client::context
