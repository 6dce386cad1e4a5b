// Application queries, the proof check of direct store reads and the
// light-client verifier of a context.
// First: this header names crypto:: relative to zyx::sdk, which the
// keybase headers (zyx::sdk::crypto) would capture.
#include "framework/chain-app/store/rootmulti/proof_runtime.h"

#include <filesystem>
#include <iostream>
#include <limits>

#include "core/consensus/vestragraph/lite/errors.h"
#include "core/consensus/vestragraph/lite/proxy/verifier.h"
#include "framework/chain-app/client/context/context.h"
#include "libs/crypto/merkle/key_path.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"

namespace zyx::sdk::client::context {

namespace rpcclient = ::zyx::vestragraph::rpc::client;
namespace merkle = ::zyx::crypto::merkle;

namespace {

// Serves both as the error returned when there is no verifier and as the text TrustedStoreHint
// compares against, so both uses must share this constant.
const char kNoCertifier[] = "missing valid certifier to verify data from distrusted node";

// The path split as the store paths are read: "/" then at most three parts,
// the last keeping any further "/".
struct StorePath {
  bool rooted = false;
  std::vector<std::string_view> parts;
};

// "/store/acc/key" gives store, acc, key; "/store/acc/key/x" gives store, acc, key/x, which then
// fails the key path test. Without a leading "/" the result is not rooted and has no parts. The
// parts are views into path, so they must not outlive it.
StorePath SplitStorePath(std::string_view path) {
  StorePath sp;
  if (path.empty() || path.front() != '/') return sp;
  sp.rooted = true;
  std::string_view rest = path.substr(1);
  while (sp.parts.size() < 2) {
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) break;
    sp.parts.push_back(rest.substr(0, slash));
    rest = rest.substr(slash + 1);
  }
  // The remainder is pushed even when empty, so a rooted path has one to three parts.
  sp.parts.push_back(rest);
  return sp;
}

bool IsStoreKeyPath(const StorePath& sp) {
  return sp.rooted && sp.parts.size() == 3 && sp.parts[0] == "store" && sp.parts[2] == "key";
}

std::vector<uint8_t> ValueOf(const abci::types::ResponseQuery& r) {
  return r.Value ? *r.Value : std::vector<uint8_t>{};
}

}  // namespace

bool isQueryStoreWithProof(std::string_view path) { return IsStoreKeyPath(SplitStorePath(path)); }

// Accepts the same paths as isQueryStoreWithProof, since both rest on IsStoreKeyPath, but tells a
// missing leading "/" apart from a wrong shape.
errors::Result<std::string> parseQueryStorePath(std::string_view path) {
  StorePath sp = SplitStorePath(path);
  if (!sp.rooted) return errors::Error::NewWithStack("expected path to start with /");
  if (!IsStoreKeyPath(sp)) return errors::Error::NewWithStack("expected format like /store/<storeName>/key");
  return std::string(sp.parts[1]);
}

// ---------------------------------------------------------------- queries

errors::Result<QueryAnswer> CLIContext::Query(const std::string& path) const { return QueryWithData(path, {}); }

// A missing client or a failed call returns only an error. Once the node has answered, its height
// goes out with every outcome, while the value is filled in last, so a refusal or a failed proof
// never hands out unproved bytes.
errors::Result<QueryAnswer> CLIContext::QueryWithData(const std::string& path, const std::vector<uint8_t>& data) const {
  auto node = GetNode();
  if (node.err) return node.err;
  // A proof is requested for any path when the node is not trusted, though only store key paths
  // have theirs checked below.
  rpcclient::ABCIQueryOptions opts{.Height = Height, .Prove = !TrustNode};
  auto res = node.value->ABCIQueryWithOptions(path, vestragraph::types::HexBytes(data), opts);
  if (res.err) return res.err;
  const abci::types::ResponseQuery& answer = res.value.Response;

  QueryAnswer out;
  out.height = answer.Height;
  if (answer.Code != 0) {
    out.code = answer.Code;
    out.codespace = answer.Codespace;
    // Wrapping the sentinel lets IsNodeAnswerError recognise the refusal while the text stays the
    // node's log.
    return {std::move(out), errors::WrapWithStack(ErrNodeAnswer(), answer.Log)};
  }
  if (!TrustNode && isQueryStoreWithProof(path)) {
    if (auto err = verifyProof(path, answer, data)) return {std::move(out), err};
  }
  out.value = ValueOf(answer);
  return out;
}

errors::Result<QueryAnswer> CLIContext::QueryStore(const std::vector<uint8_t>& key,
                                                   const std::string& store_name) const {
  // For "acc" this builds "/store/acc/key", the shape that makes QueryWithData check the proof.
  return QueryWithData(format::Sprintf("/store/%s/%s", store_name, "key"), key);
}

errors::Result<CLIContext::SubspaceAnswer> CLIContext::QuerySubspace(const std::vector<uint8_t>& prefix,
                                                                     const std::string& store_name) const {
  auto res = QueryWithData(format::Sprintf("/store/%s/%s", store_name, "subspace"), prefix);
  SubspaceAnswer out;
  // Copied before the error test so that a refused query still reports the height the node
  // answered at.
  out.height = res.value.height;
  if (res.err) return {std::move(out), res.err};
  // An undecodable answer is the node's fault, not a broken invariant of
  // this process: report it like every other bad answer.
  if (!Codec) return {std::move(out), errors::Error::NewWithStack("no codec set to decode the subspace answer")};
  // Decoding goes into a local list, so a failure halfway leaves no partial pairs in the answer.
  std::vector<KVPair> pairs;
  if (auto err = Codec->UnmarshalBinaryLengthPrefixed(res.value.value, &pairs)) return {std::move(out), err};
  out.pairs = std::move(pairs);
  return out;
}

QueryFunc CLIContext::QueryWithDataFunc() const {
  // The closure holds its own copy of the context, so it may outlive this object and does not see
  // later changes to its fields. The client and verifier handles inside are still shared.
  CLIContext self = *this;
  return [self](const std::string& path, const std::vector<uint8_t>& data) { return self.QueryWithData(path, data); };
}

// ---------------------------------------------------------------- proofs

std::string TrustedStoreHint(const std::string& dir, const std::string& why_none, const errors::Error& failure) {
  // Tested first because this failure comes from a verifier that did open, so it needs no recorded
  // cause in why_none.
  if (vestragraph::lite::IsErrUnexpectedValidators(failure)) {
    return format::Sprintf(
        "the light client's trusted store %s trusts validators this chain does not have (was the chain made anew "
        "with the same chain id?): remove that directory to trust the node's chain afresh, or use --trust-node",
        dir);
  }
  // Past this line the failure is exactly the missing verifier and a cause was recorded; other
  // failures get no hint.
  if (!failure || failure.Text() != kNoCertifier || why_none.empty()) return "";
  if (why_none.find("IO error: lock ") != std::string::npos) {  // LevelDB: another process holds the store
    return format::Sprintf(
        "the light client's trusted store %s is held by another process (a rest-server on this home?): use "
        "--trust-node, or another --home (%s)",
        dir, why_none);
  }
  return format::Sprintf("the light client's trusted store %s could not be opened: %s", dir, why_none);
}

namespace {

// The failure as it is, with what to do on standard error when there is
// more to say.
errors::Error WithStoreHint(const CLIContext& ctx, errors::Error failure) {
  // Must be built the same way as the directory in CreateVerifier, or the hint would tell the user
  // to remove the wrong one.
  const std::string dir = (std::filesystem::path(ctx.HomeDir) / ctx.ChainID / ".lite_verifier").string();
  if (const std::string hint = TrustedStoreHint(dir, ctx.VerifierError, failure); !hint.empty()) {
    std::cerr << hint << "\n";
  }
  // The failure is returned unchanged; the hint goes only to standard error, so callers can still
  // test the error's kind.
  return failure;
}

}  // namespace

// The verifier is checked before the client, so a context lacking both reports the missing
// verifier. Two kinds of certification failure get special handling, and any other result, good or
// bad, is returned as it came.
errors::Result<SignedHeader> CLIContext::Verify(int64_t height) const {
  if (!Verifier) return WithStoreHint(*this, errors::Error::New(kNoCertifier));
  auto node = GetNode();
  if (node.err) return node.err;
  auto sh = vestragraph::lite::proxy::GetCertifiedCommit(height, *node.value, *Verifier);
  if (vestragraph::lite::IsErrUnexpectedValidators(sh.err)) return WithStoreHint(*this, sh.err);
  // The verifier's own error is replaced by a message naming the height, so callers see this text
  // and not the original kind.
  if (vestragraph::lite::IsErrCommitNotFound(sh.err)) {
    return errors::Error::New(format::Sprintf(
        "the height of base truststore in the light client is higher than height %d. \nCan't verify blockchain "
        "proof at this height. Please set --trust-node to true and try again",
        height));
  }
  return sh;
}

// Checks run from cheap to costly: key, height and range first, then the certified header, which
// may wait for the node, and last the merkle proof against that header's AppHash.
errors::Error CLIContext::verifyProof(const std::string& path, const abci::types::ResponseQuery& answer,
                                      const std::vector<uint8_t>& data) const {
  // Tested here as well as in Verify so that a missing verifier is reported ahead of any mismatch
  // in the answer.
  if (!Verifier) return WithStoreHint(*this, errors::Error::New(kNoCertifier));
  auto prove_err = [](const std::string& why) {
    return errors::Error::NewWithStack("failed to prove merkle proof: " + why);
  };
  // The proof must be about what was asked: the key, and the height when one
  // was asked. A proof of another key or height proves nothing about it.
  const std::vector<uint8_t> answered_key = answer.Key ? *answer.Key : std::vector<uint8_t>{};
  if (answered_key != data) {
    return prove_err(format::Sprintf("answer is for key %X, not the key asked %X", answered_key, data));
  }
  // With Height 100 an answer at 99 is refused; with Height 0 any answered height passes, and the
  // proof is then tied to that height.
  if (auto err = CheckAnswerHeight(Height, answer.Height)) return prove_err(err.Text());
  // The maximum is excluded because the next step adds one, which would overflow a signed 64-bit
  // integer.
  if (answer.Height < 0 || answer.Height == std::numeric_limits<int64_t>::max()) {
    return prove_err(format::Sprintf("answer height %d out of range", answer.Height));
  }

  // The application hash for the state after a block is carried by the following header, so an
  // answer at height 100 is proved against header 101. At the chain's tip this waits until that
  // next block exists.
  auto header = Verify(answer.Height + 1);
  if (header.err) return header.err;
  if (!header.value.Header) return prove_err("certified header is empty");

  auto store_name = parseQueryStorePath(path);
  if (store_name.err) return store_name.err;
  // Hex for the key: its text always reads back as exactly these bytes.
  merkle::KeyPath kp;
  // Order matters: the store name comes first, then the key inside that store, matching the two
  // levels of the multistore proof.
  kp = kp.AppendKey(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(store_name.value.data()), store_name.value.size()),
      merkle::KeyEncoding::kURL);
  kp = kp.AppendKey(data, merkle::KeyEncoding::kHex);

  const merkle::ProofRuntime prt = store::rootmulti::DefaultProofRuntime();
  const merkle::Proof* proof = answer.Proof ? &*answer.Proof : nullptr;
  const std::vector<uint8_t> root = header.value.Header->AppHash.Bytes();
  // An empty value counts as none: stores keep no empty values, and a node
  // may write an absent one either way. Absence must then be proved.
  const std::vector<uint8_t> value = ValueOf(answer);
  // A list with one value asks the runtime to prove that the key holds it; an empty list asks it
  // to prove that the key is absent.
  errors::Error err =
      !value.empty() ? prt.Verify(proof, root, kp.String(), {value}) : prt.Verify(proof, root, kp.String(), {});
  if (err) return errors::WrapWithStack(err, "failed to prove merkle proof: " + err.Text());
  return {};
}

// ---------------------------------------------------------------- the verifier

errors::Result<VerifierPtr> CreateVerifier(const CLIContext& ctx, int cache_size) {
  // A trusted node gives a null verifier without an error, so callers must not take success to
  // mean that a verifier exists.
  if (ctx.TrustNode) return VerifierPtr{};
  if (ctx.ChainID.empty()) return errors::Error::NewWithStack("must provide a valid chain ID to create verifier");
  if (ctx.HomeDir.empty()) {
    return errors::Error::NewWithStack("must provide a valid home directory to create verifier");
  }
  if (!ctx.Client && ctx.NodeURI.empty()) {
    return errors::Error::NewWithStack("must provide a valid RPC client or RPC URI to create verifier");
  }
  // An existing client takes precedence over NodeURI; a new one is made from the address only when
  // the context has none.
  std::shared_ptr<rpcclient::RouteClient> client = ctx.Client;
  if (!client) {
    auto made = rpcclient::NewHTTP(ctx.NodeURI, kWebsocketEndpoint);
    if (made.err) return made.err;
    client = made.value;
  }
  // The chain id is part of the path, so chains used from one home keep separate trusted stores:
  // home "/h" and chain "c1" give "/h/c1/.lite_verifier".
  const std::string dir = (std::filesystem::path(ctx.HomeDir) / ctx.ChainID / ".lite_verifier").string();
  auto v = vestragraph::lite::proxy::NewVerifier(ctx.ChainID, dir, client, log::Logger(), cache_size);
  if (v.err) return v.err;
  return VerifierPtr(v.value);
}

}  // namespace zyx::sdk::client::context
