// The gateway's JSON-RPC dispatch with its real services over a node: eth
// (with its filters), debug, net, web3 and personal, assembled as
// rest-server assembles them, over the fake application node on 127.0.0.1
// (a chain of ten blocks, one of them with an Ethereum transaction). An
// input is a method name, a line feed and the "params" text; a name that
// is not a method picks one by its bytes, and a text that is no JSON goes
// as the one string argument. Whatever the input, the answer is one
// JSON-RPC answer to the call (its id, a result or an error with a code
// and a message), and no method throws.
//
// The debug methods that write a profile or trace file where the caller
// says, or wait as long as it asks, are left out: an input would write
// files on this machine.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chain/crypto/derive.h"
#include "chain/crypto/keys.h"
#include "chain/gateway/ethereum/rpc/backend/backend.h"
#include "chain/gateway/ethereum/rpc/namespaces/debug/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/filter.h"
#include "chain/gateway/ethereum/rpc/namespaces/net/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/personal/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/web3/api.h"
#include "chain/gateway/ethereum/rpc/server.h"
#include "chain/gateway/ethereum/rpc/types/addr_locker.h"
#include "chain/gateway/ethereum/rpc/types/gateway_test.h"
#include "core/consensus/vestragraph/rpc/lib/client/ws_client.h"
#include "framework/chain-app/crypto/keys/db_keybase.h"
#include "framework/chain-app/crypto/keys/info.h"
#include "framework/chain-app/crypto/keys/mintkey/mintkey.h"
#include "fuzz/check.h"
#include "libs/amino/amino.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/json/json.h"
#include "libs/log/logger.h"

namespace {

namespace gw = zyx::chain::gateway::ethereum::rpc;
namespace ts = zyx::chain::gateway::ethereum::rpc::testing_support;
namespace ns = zyx::chain::gateway::ethereum::rpc::namespaces;
namespace lc = zyx::vestragraph::rpc::lib::client;
using zyx::sdk::testutil::appnode::AppNode;

// The Ethereum transaction of block 5.
constexpr int64_t kTxHeight = 5;

const std::set<std::string>& LeftOut() {
  static const auto* const names = new std::set<std::string>{
      "debug_blockProfile",      "debug_cpuProfile",      "debug_goTrace",
      "debug_mutexProfile",      "debug_startCPUProfile", "debug_startGoTrace",
      "debug_writeBlockProfile", "debug_writeMemProfile", "debug_writeMutexProfile",
  };
  return *names;
}

struct Gateway {
  std::unique_ptr<AppNode> app;
  std::shared_ptr<lc::WSClient> events;
  std::vector<std::shared_ptr<const void>> owners;
  std::unique_ptr<gw::Server> server;
  std::vector<std::string> methods;
};

Gateway* Start() {
  // The services log to stdout; libFuzzer reports on stderr.
  ZYX_FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
  // What start-up does: the key codec knows the Ethereum keys.
  zyx::crypto::encoding::amino::RegisterKeyType<zyx::chain::crypto::PubKeySecp256k1>(
      zyx::chain::crypto::PubKeyAminoName);
  zyx::crypto::encoding::amino::RegisterKeyType<zyx::chain::crypto::PrivKeySecp256k1>(
      zyx::chain::crypto::PrivKeyAminoName);
  auto cdc = std::make_shared<zyx::amino::Codec>();
  zyx::crypto::encoding::amino::RegisterAmino(*cdc);
  zyx::chain::crypto::RegisterCodec(*cdc);
  zyx::sdk::crypto::keys::RegisterCodec(*cdc);
  cdc->Seal();
  zyx::sdk::crypto::keys::SetCryptoCdc(cdc);
  // Keys are encrypted at bcrypt's lowest cost: at the default, a new or
  // imported key takes seconds under the sanitizers.
  ZYX_FUZZ_CHECK(!zyx::sdk::crypto::keys::mintkey::SetBcryptSecurityParameter(4));

  auto* g = new Gateway;
  g->app = AppNode::Start();
  auto& node = g->app->Node();
  node.Answer("status", ts::StatusAnswer("8", 10));
  node.Answer("blockchain", ts::ChainInfoAnswer(10));
  node.Answer("genesis", ts::GenesisAnswer(-1));
  const auto tx = ts::NodeTx(ts::SignedTx(1, 0, ts::KeyAddress(2), 5));
  node.Answer("unconfirmed_txs", ts::PendingAnswer({tx}));
  node.Answer("tx", ts::TxAnswer(tx, kTxHeight, 0, 0, 21000));
  ts::ServeBlocks(*g->app, [tx](int64_t h) -> std::shared_ptr<zyx::vestragraph::types::Block> {
    if (h < 1 || h > 10) return nullptr;
    return ts::MakeBlock(
        h, h == kTxHeight ? std::vector<std::vector<uint8_t>>{tx} : std::vector<std::vector<uint8_t>>{});
  });

  auto ctx = zyx::sdk::client::context::CLIContext{}
                 .WithNodeURI(g->app->Remote())
                 .WithCodec(ts::GatewayCodec())
                 .WithTrustNode(true)
                 .WithBroadcastMode("sync");
  ctx.Keybase = zyx::sdk::crypto::keys::NewInMemory(zyx::chain::crypto::EthSecp256k1Options());
  auto events = lc::NewWSClient(g->app->Remote(), "/websocket", {});
  ZYX_FUZZ_CHECK(!events.err);
  g->events = events.value;
  ZYX_FUZZ_CHECK(!g->events->OnStart());

  // As rest-server assembles its services.
  const zyx::log::Logger logger = zyx::log::NewNopLogger();
  g->server = std::make_unique<gw::Server>(logger);
  auto backend = std::make_shared<gw::backend::LumbrecBackend>(ctx);
  auto eth = ns::eth::PublicEthAPI::NewAPI(ctx, backend, std::make_shared<gw::types::AddrLocker>(), {});
  ZYX_FUZZ_CHECK(!eth.err);
  ZYX_FUZZ_CHECK(!g->server->RegisterName("eth", eth.value->Methods()));
  auto filter_api =
      ns::eth::filters::PublicFilterAPI::NewPublicAPI(logger, g->events, ns::eth::filters::FromLumbrec(backend));
  backend->UseLatestHeight(filter_api->FollowLatestHeight());
  ZYX_FUZZ_CHECK(!g->server->RegisterName("eth", filter_api->Methods()));
  auto debug = ns::debug::NewAPI(ctx, backend);
  ZYX_FUZZ_CHECK(!g->server->RegisterName("debug", debug->Methods()));
  auto web3 = std::make_shared<ns::web3::PublicWeb3API>();
  ZYX_FUZZ_CHECK(!g->server->RegisterName("web3", web3->Methods()));
  auto personal = ns::personal::PersonalEthAPI::NewAPI(eth.value);
  ZYX_FUZZ_CHECK(!g->server->RegisterName("personal", personal->Methods()));
  auto net = ns::net::PublicNetAPI::NewAPI(ctx);
  ZYX_FUZZ_CHECK(!net.err);
  ZYX_FUZZ_CHECK(!g->server->RegisterName("net", net.value->Methods()));
  g->owners = {eth.value, filter_api, debug, web3, personal, net.value};

  const std::pair<std::string, gw::Service> services[] = {
      {"eth", eth.value->Methods()}, {"eth", filter_api->Methods()},    {"debug", debug->Methods()},
      {"web3", web3->Methods()},     {"personal", personal->Methods()}, {"net", net.value->Methods()},
  };
  std::set<std::string> names = {"rpc_modules"};  // the server's own
  for (const auto& [space, service] : services) {
    for (const auto& m : service) names.insert(space + "_" + m.name);
  }
  for (const auto& n : names) {
    if (!LeftOut().contains(n)) g->methods.push_back(n);
  }
  return g;
}

// The member's raw text, or empty when absent.
std::string_view Field(const std::vector<zyx::json::Member>& members, std::string_view key) {
  for (const auto& m : members) {
    if (m.key == key) return m.raw;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Gateway* const g = Start();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t eol = input.find('\n');
  const std::string_view name = input.substr(0, eol);
  const std::string_view params = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);

  std::string method(name);
  if (!std::binary_search(g->methods.begin(), g->methods.end(), method)) {
    size_t pick = 0;
    for (unsigned char c : name) pick = pick * 31 + c;
    method = g->methods[pick % g->methods.size()];
  }
  std::string body = R"({"jsonrpc":"2.0","id":7,"method":)" + zyx::json::Quote(method);
  if (!params.empty()) {
    body += ",\"params\":";
    body += zyx::json::Valid(params) ? std::string(params) : "[" + zyx::json::Quote(params) + "]";
  }
  body += "}";

  gw::CallContext ctx;
  auto answer = g->server->Handle(body, ctx);
  // A broken property shows the call and its answer.
#define ANSWER_CHECK(cond)                                                                                        \
  do {                                                                                                            \
    if (!(cond)) std::fprintf(stderr, "call: %s\nanswer: %s\n", body.c_str(), answer ? answer->c_str() : "none"); \
    ZYX_FUZZ_CHECK(cond);                                                                                         \
  } while (0)
  ANSWER_CHECK(answer.has_value());
  auto members = zyx::json::ObjectMembers(*answer);
  ANSWER_CHECK(!members.err);
  ANSWER_CHECK(Field(members.value, "jsonrpc") == "\"2.0\"");
  const std::string_view result = Field(members.value, "result");
  const std::string_view error = Field(members.value, "error");
  ANSWER_CHECK(result.empty() != error.empty());
  ANSWER_CHECK(Field(members.value, "id") == "7");
  if (!error.empty()) {
    auto fields = zyx::json::ObjectMembers(error);
    ANSWER_CHECK(!fields.err);
    ANSWER_CHECK(zyx::json::KindOf(Field(fields.value, "code")) == zyx::json::Kind::kNumber);
    ANSWER_CHECK(zyx::json::KindOf(Field(fields.value, "message")) == zyx::json::Kind::kString);
    // A method that threw: outside input reached a broken invariant.
    ANSWER_CHECK(Field(fields.value, "message") != "\"method handler crashed\"");
  }
#undef ANSWER_CHECK
  return 0;
}
