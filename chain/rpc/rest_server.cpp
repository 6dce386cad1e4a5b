/*
 * Builds the `rest-server` command and what it serves. The command hands its route callback to the
 * framework, and that callback reads the flags from the shared CLI configuration, unlocks keys,
 * connects to the node, builds the Ethereum services and mounts them beside the REST routes.
 * Objects that must live on while serving sit in one shared assembly, which the handler at "/"
 * keeps alive. The websocket server starts after the routes are in place, because it forwards
 * calls to the same REST listener. The remaining functions parse flag values or probe the node for
 * the callback.
 */
#include "chain/rpc/rest_server.h"

#include <arpa/inet.h>

#include <iostream>
#include <utility>

#include "chain/app/app.h"
#include "chain/crypto/keys.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/api.h"
#include "chain/gateway/ethereum/rpc/websockets/websockets.h"
#include "chain/txstore/txstore.h"
#include "chain/utils/cv_ws.h"
#include "chain/utils/keyring.h"
#include "core/consensus/vestragraph/rpc/grpc/client.h"
#include "chain/x/evm/client/rest/rest.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/client/rpc/rpc.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "framework/chain-app/x/auth/client/rest/rest.h"
#include "libs/cli/registry.h"
#include "libs/format/format.h"
#include "libs/log/cv_logger.h"
#include "libs/log/writer.h"
#include "libs/strings/ascii.h"

namespace zyx::chain::rpc {
namespace {

namespace gwrpc = ::zyx::chain::gateway::ethereum::rpc;
namespace router = ::zyx::sdk::client::router;

// What the routes and services built at start-up need while serving.
struct Assembly {
  gwrpc::Server server;
  std::vector<APIDescriptor> apis;
  // Feeds the filter service, while `websocket_client` feeds the websocket server; each has its
  // own connection to the node.
  WSClientPtr filter_client;
  WSClientPtr websocket_client;
  std::shared_ptr<gwrpc::websockets::WebsocketsServer> websocket_server;
  // The batch limits are fixed here, so they have to be read and checked before an assembly is
  // made.
  Assembly(log::Logger logger, gwrpc::BatchLimits limits) : server(std::move(logger), limits) {}
};

// The second node websocket client and the websocket subscription server
// on `addr`, which serves in the background. It forwards to the REST
// listener where it listens: `--laddr` until then (a port of 0 is known
// only once it listens).
errors::Error StartWebsocketServer(const sdk::client::lcd::RestServer& rs, const std::string& node,
                                   const std::string& addr, const log::Logger& logger, Assembly& assembly) {
  if (!IsLoopbackListenAddr(addr)) {
    logger.Info("WARNING: the websocket server answers every method, signing ones included, beyond this host",
                {"wsaddr", addr});
  }
  assembly.websocket_client = chain::utils::ConnectCvWS(node, sdk::client::context::kWebsocketEndpoint, logger);
  if (!assembly.websocket_client) {
    return format::Errorf("the node websocket client for %s could not be created", node);
  }
  auto rest_addr = [listening = rs.ListenAddrSource(),
                    laddr = cli::Config().GetString(sdk::client::flags::kFlagListenAddr)] {
    // A socket path stays as given; a TCP listener tells its port.
    std::string at = laddr.starts_with("unix://") ? std::string() : listening();
    // Empty means either a socket path or a listener that has no address yet; both fall back to
    // the flag's text.
    return at.empty() ? laddr : at;
  };
  assembly.websocket_server =
      gwrpc::websockets::NewWebsocketsServer(rs.CliCtx, addr, assembly.websocket_client, std::move(rest_addr));
  assembly.websocket_server->Start();
  return {};
}

}  // namespace

// Empty pieces and duplicates are kept: "web3, eth,,net" gives "web3", "eth", "" and "net", and an
// empty text gives one empty name. That does no harm, since GetAPIs adds nothing for a name it
// doesn't know.
std::vector<std::string> SelectedAPIs(std::string_view text) {
  std::string compact;
  for (char c : text) {
    if (c != ' ') compact.push_back(c);
  }
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t comma = compact.find(',', start);
    // The last piece has no comma after it, so it takes the rest of the text and the loop ends
    // below.
    out.push_back(compact.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool IsLoopbackListenAddr(std::string_view addr) {
  if (addr.starts_with("unix://")) return true;
  if (const size_t scheme = addr.find("://"); scheme != std::string_view::npos) addr = addr.substr(scheme + 3);
  std::string_view host = addr;
  if (host.starts_with("[")) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:8546" the bracket closes at index 4, so three characters from index 1 give "::1".
    host = host.substr(1, close - 1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Cuts at the last colon, so an IPv6 address is recognised only in brackets: a bare "::1"
    // becomes ":" and yields false.
    host = host.substr(0, colon);
  }
  if (strings::EqualFoldAscii(host, "localhost")) return true;
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string h(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

errors::Result<chain::crypto::PrivKeySecp256k1> UnlockKeyFromNameAndPassphrase(const std::string& name,
                                                                               const std::string& passphrase) {
  auto kb = chain::utils::NewKeyringFromHomeFlag(sdk::client::input::Stdin());
  if (kb.err) return kb.err;
  auto priv = kb.value->ExportPrivateKeyObject(name, passphrase);
  if (priv.err) return priv.err;
  // The cast pointer is borrowed from `priv`, so the key is returned as a copy.
  const auto* eth = dynamic_cast<const chain::crypto::PrivKeySecp256k1*>(priv.value.get());
  if (eth == nullptr)
    return format::Errorf("invalid private key type: %s", chain::crypto::PrivKeyTypeName(*priv.value));
  return *eth;
}

// Stops at the first name that fails and returns its error, never a partly filled map.
errors::Result<KeyMap> UnlockKeys(const std::vector<std::string>& names, std::istream& in) {
  KeyMap keys;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    std::string passphrase;
    // Only the file backend prompts here; with another one the passphrase is passed on empty.
    if (cli::Config().GetString(sdk::client::flags::kFlagKeyringBackend) == sdk::crypto::keys::BackendFile) {
      sdk::client::input::Reader reader(in);
      auto entered = sdk::client::input::GetPassword(kUnlockPrompt, reader);
      if (entered.err) return entered.err;
      passphrase = std::move(entered.value);
    }
    auto key = UnlockKeyFromNameAndPassphrase(name, passphrase);
    if (key.err) return key.err;
    // Taken before the key is moved into the map below.
    const auto addr = key.value.PubKey()->Address();
    ::zyx::ethereum::Address eth{};
    std::copy_n(addr.begin(), eth.size(), eth.begin());
    // Keyed by address, so two names for the same key leave a single entry.
    keys[eth] = std::move(key.value);
  }
  return keys;
}

errors::Error RegisterRoutes(sdk::client::lcd::RestServer& rs) {
  auto& cfg = cli::Config();
  const std::string node = cfg.GetString(sdk::client::flags::kFlagNode);
  const log::Logger logger =
      log::NewCVLogger(log::NewSyncWriter(log::Stdout())).With({"websocket", "websocket-server"});
  const int64_t maxCalls = cfg.GetInt64(kFlagBatchRequestLimit);
  const int64_t maxAnswer = cfg.GetInt64(kFlagBatchResponseMaxSize);
  // Checked before the casts to size_t, where -1 would turn into a huge limit instead of an error.
  if (maxCalls < 0 || maxAnswer < 0) {
    return format::Errorf("--%s and --%s can't be negative", kFlagBatchRequestLimit, kFlagBatchResponseMaxSize);
  }
  auto assembly = std::make_shared<Assembly>(
      logger, gwrpc::BatchLimits{static_cast<size_t>(maxCalls), static_cast<size_t>(maxAnswer)});

  // Done before any node connection is opened, so a key that fails to unlock ends start-up early.
  auto keys = UnlockKeys(cfg.GetStringSlice(kFlagUnlockKey), std::cin);
  if (keys.err) return keys.err;
  const std::vector<std::string> selected = SelectedAPIs(cfg.GetString(kFlagRPCAPI));

  assembly->filter_client = chain::utils::ConnectCvWS(node, sdk::client::context::kWebsocketEndpoint, logger);
  if (!assembly->filter_client) {
    return format::Errorf("the node websocket client for %s could not be created", node);
  }
  // Can hold start-up for up to three seconds, but a failed ping is only logged.
  if (std::string warning = GRPCNodeWarning(
          rs.CliCtx.GrpcClient, cfg.GetString(sdk::client::flags::kFlagGrpcNode), std::chrono::seconds(3));
      !warning.empty()) {
    logger.Info(warning);
  }
  auto apis = GetAPIs(rs.CliCtx, selected, std::move(keys.value), logger, assembly->filter_client);
  if (apis.err) return apis.err;
  assembly->apis = std::move(apis.value);
  // "eth" comes up twice here, once for the eth service and once for the filter service.
  for (const auto& api : assembly->apis) {
    if (errors::Error err = assembly->server.RegisterName(api.Namespace, api.Methods)) return err;
  }

  // The handler captures the shared pointer as well as the server's handler. Without it the
  // assembly, with its server and node clients, would be destroyed when this function returns.
  rs.Mux
      .HandleFunc("/", [handler = assembly->server.HTTPHandler(),
                        assembly](router::ResponseWriter& w, router::Request& r) { handler(w, r.Http()); })
      .Methods("POST", "OPTIONS");
  sdk::client::rpc::RegisterRPCRoutes(rs.CliCtx, rs.Mux);
  chain::evm::client::rest::RegisterRoutes(rs.CliCtx, rs.Mux, "evm");
  sdk::auth::client::rest::RegisterTxRoutes(rs.CliCtx, rs.Mux);
  // The module walk adds the EVM routes a second time; the router keeps the
  // first registration of a route.
  chain::app::ModuleBasics().RegisterRESTRoutes(rs.CliCtx, rs.Mux);

  if (errors::Error err = StartWebsocketServer(rs, node, cfg.GetString(kFlagWebsocketAddr), logger, *assembly)) {
    return err;
  }
  if (cfg.GetBool(kFlagSaveTx))
    static_cast<void>(chain::txstore::InitTxStore(rs.CliCtx, logger));  // off when it cannot open: logged there
  return {};
}

std::string GRPCNodeWarning(const sdk::client::context::GRPCClientPtr& client, const std::string& grpc_node,
                            std::chrono::nanoseconds limit) {
  // Preset so that a missing client takes the same path as a failed ping; with a client, the
  // ping's result replaces it.
  errors::Error err = errors::Error::New("no gRPC client (--grpc-node is empty)");
  if (client) {
    const auto ctx = sync::Context::Background().WithTimeout(limit);
    err = client->Ping(ctx, vestragraph::rpc::grpc::RequestPing{}).err;
    ctx.Cancel();
  }
  if (!err) return "";
  return "WARNING: Ethereum transactions cannot be sent: " + gwrpc::namespaces::eth::GRPCNodeHint(grpc_node) + " (" +
         err.Text() + ")";
}

// RegisterRoutes is passed on here, not called, so the flags added below are defined before it
// reads them.
cli::CommandPtr VelmorServeCmd(sdk::client::context::CodecPtr cdc) {
  auto cmd = sdk::client::lcd::ServeCommand(std::move(cdc), RegisterRoutes);
  auto& f = cmd->Flags();
  f.StringSlice(kFlagUnlockKey, {}, "Select keys to unlock on the RPC server");
  f.StringP(sdk::client::flags::kFlagBroadcastMode, "b", "sync", "Transaction broadcasting mode (sync|async|block)");
  // Selects only the optional services: GetAPIs adds eth and debug whatever this list says.
  f.String(kFlagRPCAPI, "web3,eth,net", "Comma separated list of RPC API modules to enable: web3, eth, personal, net");
  f.String(kFlagWebsocketAddr, kDefaultWebsocketAddr,
           "websocket port to listen to (this host only by default: other hosts reach every method, signing ones "
           "included)");
  f.Bool(kFlagSaveTx, false, "store transaction info in client storage");
  f.Int64(kFlagBatchRequestLimit, 1000, "Maximum number of calls in one JSON-RPC batch (0: no limit)");
  f.Int64(
      kFlagBatchResponseMaxSize, 25000000, "Maximum size of the answer to one JSON-RPC batch, in bytes (0: no limit)");
  return cmd;
}

}  // namespace zyx::chain::rpc
