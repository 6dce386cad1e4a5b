/*
 * Builds the client context that commands work with and gives access to its parts. Construction
 * reads the settings from the global flag registry: it resolves the sender first, then makes the
 * node clients, fills the plain fields and at last tries to create a verifier from the filled
 * context. A sender or node address that cannot be used ends the process, while a failed verifier
 * does so just when the trust setting was given explicitly. The With methods never change their
 * object but return a modified copy, so a base context can be shared and adapted per call.
 */
#include "framework/chain-app/client/context/context.h"

#include <iostream>
#include <utility>

#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/grpc/client.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "framework/chain-app/types/with.h"
#include "framework/chain-app/version/version.h"
#include "libs/cli/registry.h"
#include "libs/os/os.h"

namespace zyx::sdk::client::context {

namespace rpcclient = ::zyx::vestragraph::rpc::client;

// False for an empty error, so callers can pass a result's error without checking it first.
bool IsNodeAnswerError(const errors::Error& err) { return err && err.Is(ErrNodeAnswer()); }

// Height 0 means that no particular height was asked for, and whatever the node answered is
// accepted. Asked 0 and answered 7 passes; asked 5 and answered 7 is an error, because data from
// another height would be taken for the one requested.
errors::Error CheckAnswerHeight(int64_t asked, int64_t answered) {
  if (asked == 0 || asked == answered) return {};
  return errors::Error::NewWithStack(
      format::Sprintf("height mismatch: asked for height %d, node answered at height %d", asked, answered));
}

// ---------------------------------------------------------------- copy-and-modify

CLIContext CLIContext::WithInput(std::shared_ptr<input::Reader> r) const {
  return sdk::types::CopyWith(*this, &CLIContext::Input, std::move(r));
}
CLIContext CLIContext::WithCodec(CodecPtr cdc) const {
  return sdk::types::CopyWith(*this, &CLIContext::Codec, std::move(cdc));
}
CLIContext CLIContext::WithOutput(std::ostream* w) const { return sdk::types::CopyWith(*this, &CLIContext::Output, w); }
CLIContext CLIContext::WithFrom(std::string from) const {
  return sdk::types::CopyWith(*this, &CLIContext::From, std::move(from));
}
CLIContext CLIContext::WithTrustNode(bool trust) const {
  return sdk::types::CopyWith(*this, &CLIContext::TrustNode, trust);
}
// Unlike its neighbours this changes two fields, so that the address and the client cannot drift
// apart. It replaces a client set earlier with WithClient, and it throws on an address the client
// refuses, since the return type has no room for an error.
CLIContext CLIContext::WithNodeURI(std::string uri) const {
  CLIContext c = *this;
  auto client = rpcclient::NewHTTP(uri, kWebsocketEndpoint);
  if (client.err) throw errors::Panic(client.err);
  c.NodeURI = std::move(uri);
  c.Client = std::move(client.value);
  return c;
}
CLIContext CLIContext::WithHeight(int64_t height) const {
  return sdk::types::CopyWith(*this, &CLIContext::Height, height);
}
CLIContext CLIContext::WithClient(NodeClientPtr client) const {
  return sdk::types::CopyWith(*this, &CLIContext::Client, std::move(client));
}
CLIContext CLIContext::WithUseLedger(bool use) const {
  return sdk::types::CopyWith(*this, &CLIContext::UseLedger, use);
}
CLIContext CLIContext::WithVerifier(VerifierPtr verifier) const {
  return sdk::types::CopyWith(*this, &CLIContext::Verifier, std::move(verifier));
}
CLIContext CLIContext::WithChainID(std::string chain_id) const {
  return sdk::types::CopyWith(*this, &CLIContext::ChainID, std::move(chain_id));
}
CLIContext CLIContext::WithGenerateOnly(bool generate_only) const {
  return sdk::types::CopyWith(*this, &CLIContext::GenerateOnly, generate_only);
}
CLIContext CLIContext::WithSimulation(bool simulate) const {
  return sdk::types::CopyWith(*this, &CLIContext::Simulate, simulate);
}
CLIContext CLIContext::WithFromName(std::string name) const {
  return sdk::types::CopyWith(*this, &CLIContext::FromName, std::move(name));
}
CLIContext CLIContext::WithFromAddress(types::AccAddress addr) const {
  return sdk::types::CopyWith(*this, &CLIContext::FromAddress, std::move(addr));
}
CLIContext CLIContext::WithBroadcastMode(std::string mode) const {
  return sdk::types::CopyWith(*this, &CLIContext::BroadcastMode, std::move(mode));
}
CLIContext CLIContext::WithHomeDir(std::string home) const {
  return sdk::types::CopyWith(*this, &CLIContext::HomeDir, std::move(home));
}
CLIContext CLIContext::WithOutputFormat(std::string format) const {
  return sdk::types::CopyWith(*this, &CLIContext::OutputFormat, std::move(format));
}
CLIContext CLIContext::WithIndent(bool indent) const {
  return sdk::types::CopyWith(*this, &CLIContext::Indent, indent);
}

// ---------------------------------------------------------------- accessors

errors::Result<NodeClientPtr> CLIContext::GetNode() const {
  // The three getters turn a missing client into an error with a stack trace, so callers need not
  // test the pointer themselves. A missing client is a normal state, for example after a
  // generate-only construction.
  if (!Client) return errors::Error::NewWithStack("no RPC client defined");
  return Client;
}
errors::Result<NodeClientPtr> CLIContext::GetGuardNode() const {
  if (!GuardClient) return errors::Error::NewWithStack("no guard RPC client defined");
  return GuardClient;
}
errors::Result<GRPCClientPtr> CLIContext::GetGRPCNode() const {
  if (!GrpcClient) return errors::Error::NewWithStack("no GRPC client defined");
  return GrpcClient;
}
// The reference is to the context's own reader when there is one, so it must not be kept longer
// than that reader lives.
input::Reader& CLIContext::InputReader() const { return Input ? *Input : input::Stdin(); }

// ---------------------------------------------------------------- output

const amino::Codec& CLIContext::CodecOrDefault() const { return Codec ? *Codec : codec::Cdc(); }

// Flushed at once, so the line is out even if the process ends abruptly afterwards.
void CLIContext::WriteStdoutLine(const std::string& text) { std::cout << text << '\n' << std::flush; }

// ---------------------------------------------------------------- construction

CLIContext NewCLIContext() { return NewCLIContextWithInputAndFrom(nullptr, cli::Config().GetString(flags::kFlagFrom)); }

CLIContext NewCLIContextWithInput(std::shared_ptr<input::Reader> in) {
  return NewCLIContextWithInputAndFrom(std::move(in), cli::Config().GetString(flags::kFlagFrom));
}

namespace {

NodeClientPtr MustNodeClient(const std::string& uri, std::string_view failure) {
  // An empty address means that no such node is configured. That is no failure: the context then
  // carries a null client, which the getter reports when someone asks for it.
  if (uri.empty()) return nullptr;
  auto c = rpcclient::NewHTTP(uri, kWebsocketEndpoint);
  // The caller's prefix says which of the two node settings was at fault, since the client's own
  // message cannot tell them apart.
  if (c.err) os::Exit(std::string(failure) + c.err.Text());
  return c.value;
}

}  // namespace

// `from` decides which key is looked up, but the From field is still filled from the registry. The
// two differ when a caller passes a sender of its own: with "alice" given here and no --from flag,
// FromName is "alice" and From is empty.
CLIContext NewCLIContextWithInputAndFrom(std::shared_ptr<input::Reader> in, const std::string& from) {
  auto& cfg = cli::Config();
  const bool generate_only = cfg.GetBool(flags::kFlagGenerateOnly);
  input::Reader& reader = in ? *in : input::Stdin();

  // Comes before the clients are made, so a wrong sender is reported ahead of a wrong node
  // address.
  auto fields = GetFromFields(reader, from, generate_only);
  if (fields.err) {
    // The line on standard output stays as it is; standard error names the
    // key and where the keys are.
    std::cerr << "ERROR: the key \"" << from << "\" given by --from cannot be used: " << fields.err.Text()
              << " (\"keys list\" shows the keys of this home and keyring backend)\n";
    os::Exit("failed to get from fields: " + fields.err.Text());
  }

  CLIContext ctx;
  // Generating a transaction without sending it needs no node, so the address and both clients
  // stay empty even when --node was given. The gRPC client below is outside this condition and is
  // made in either case.
  if (!generate_only) {
    ctx.NodeURI = cfg.GetString(flags::kFlagNode);
    ctx.Client = MustNodeClient(ctx.NodeURI, "failted to get client: ");
    ctx.GuardClient = MustNodeClient(cfg.GetString(flags::kFlagGuardNode), "failted to get guard noe client: ");
  }
  if (std::string grpc_node = cfg.GetString(flags::kFlagGrpcNode); !grpc_node.empty()) {
    ctx.GrpcClient = vestragraph::rpc::grpc::StartGRPCClient(grpc_node);
  }

  ctx.ChainID = cfg.GetString(flags::kFlagChainID);
  // The pointer may be null here; InputReader() then falls back to standard input, as `reader` did
  // above.
  ctx.Input = in;
  ctx.Output = &std::cout;
  ctx.From = cfg.GetString(flags::kFlagFrom);
  ctx.OutputFormat = cfg.GetString("output");
  ctx.Height = cfg.GetInt64(flags::kFlagHeight);
  ctx.HomeDir = cfg.GetString("home");
  ctx.TrustNode = cfg.GetBool(flags::kFlagTrustNode);
  ctx.UseLedger = cfg.GetBool(flags::kFlagUseLedger);
  ctx.BroadcastMode = cfg.GetString(flags::kFlagBroadcastMode);
  ctx.Simulate = cfg.GetBool(flags::kFlagDryRun);
  ctx.GenerateOnly = generate_only;
  ctx.FromAddress = fields.value.address;
  ctx.FromName = fields.value.name;
  ctx.Indent = cfg.GetBool(flags::kFlagIndent);
  ctx.SkipConfirm = cfg.GetBool(flags::kFlagSkipConfirmation);

  // Has to follow the assignments above, because it is handed the context and can use just what is
  // already filled in.
  auto verifier = CreateVerifier(ctx, kVerifierCacheSize);
  if (verifier.err) {
    // IsSet separates a user who gave the trust setting from one who left the default. The first
    // asked for verification and must not go on without it; the second gets a context with a null
    // verifier and the reason kept in VerifierError.
    if (cfg.IsSet(flags::kFlagTrustNode)) os::Exit("failed to create verifier: " + verifier.err.Text());
    ctx.VerifierError = verifier.err.Text();
    return ctx;
  }
  // May be null without an error: with trust on, no verifier is made.
  ctx.Verifier = verifier.value;
  return ctx;
}

// Turns the sender as typed into an address and a key name. Three routes exist: nothing given
// yields empty fields, generate-only accepts an address alone, and otherwise the keyring is
// searched by address or by name.
errors::Result<FromFields> GetFromFields(input::Reader& in, const std::string& from, bool generate_only) {
  // Returns before a keyring is opened, so commands without a sender never ask for a passphrase.
  if (from.empty()) return FromFields{};
  if (generate_only) {
    auto addr = types::AccAddressFromStr(from);
    if (addr.err) {
      return errors::WrapWithStack(
          addr.err, "must provide a valid Bech32 address for generate-only: " + addr.err.Text());
    }
    // No keyring was consulted, so the key name is unknown and stays empty.
    return FromFields{addr.value, ""};
  }
  std::string_view service = version::kName;
  // A build without a version name still needs a fixed service name, or the keys stored under it
  // would not be found again.
  if (service.empty()) service = "zyx";
  auto& cfg = cli::Config();
  auto kb = crypto::keys::NewKeyring(service, cfg.GetString(flags::kFlagKeyringBackend), cfg.GetString("home"), in);
  if (kb.err) return kb.err;
  errors::Result<crypto::keys::InfoPtr> info;
  // An address only when it is a whole one: "cafe" is a key name.
  if (auto addr = types::ParseAccAddress(from); !addr.err) {
    // Searching by address finds the key that owns it, even when another key has that address as
    // its name.
    info = kb.value->GetByAddress(addr.value);
  } else {
    info = kb.value->Get(from);
  }
  // Closed before the lookup's error is checked, so the keyring is released on both outcomes.
  kb.value->CloseDB();
  if (info.err) return info.err;
  // Both values come from the key that was found, not from the input, so a sender given as an
  // address also gets its name.
  return FromFields{info.value->GetAddress(), info.value->GetName()};
}

}  // namespace zyx::sdk::client::context
