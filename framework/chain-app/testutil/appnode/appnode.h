// A stand-in for the chain application behind a node, for tests of
// transaction commands and REST routes: the fake node (a real JSON-RPC
// server on 127.0.0.1) with hand-written answers to the application queries
// the transaction pipeline makes and to the broadcasts.
//
//   auto app = appnode::AppNode::Start();
//   app->SetAccount(addr, /*number=*/7, /*sequence=*/3, coins);
//   app->SetSimulateGas(100000);
//   auto ctx = context::CLIContext{}.WithNodeURI(app->Remote())
//                  .WithCodec(appnode::TestCodec()).WithTrustNode(true);
//   ... run the command ...
//   app->Queries("custom/acc/account").size();      // what was asked
//   app->Broadcasts()[0].tx;                         // what was sent
//
// Answers:
//   "custom/acc/account": the account of the query's {"Address"} as codec
//     JSON ({"type":"halden-sdk/Account","value":...}); an address without
//     an account gives code 9 (codespace "sdk") with the log "account <bech32>
//     does not exist: unknown address".
//   "/app/simulate": the gas set with SetSimulateGas as the length-prefixed
//     varint; SetSimulateError answers a code and log instead.
//   other paths: AnswerQuery, else code 6 "unknown query path: <path>:
//     unknown request".
//   broadcast_tx_sync / _async / _commit: code 0 (or SetBroadcastResult),
//     the hash the SHA-256 of the transaction, the commit at Height().
// Everything the node received stays recorded on the fake node, so the
// records hold also for methods answered through Node() directly.
// All methods are safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/coin.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::testutil::appnode {

using ::zyx::vestragraph::rpc::client::testnode::FakeNode;

// One "abci_query" as received.
struct Query {
  std::string path;
  std::vector<uint8_t> data;
  int64_t height = 0;
  bool prove = false;
};

// One broadcast as received: the method and the transaction bytes.
struct Broadcast {
  std::string method;
  std::vector<uint8_t> tx;
};

// A hand-written answer to an application query.
struct QueryAnswer {
  uint32_t code = 0;
  std::string codespace;
  std::string log;
  std::vector<uint8_t> value;

  static QueryAnswer Value(std::vector<uint8_t> value);
  static QueryAnswer Error(uint32_t code, std::string codespace, std::string log);
};

using QueryHandler = std::function<QueryAnswer(const Query&)>;

class AppNode {
 public:
  static std::unique_ptr<AppNode> Start();
  ~AppNode();
  AppNode(const AppNode&) = delete;
  AppNode& operator=(const AppNode&) = delete;

  // "tcp://127.0.0.1:<port>".
  std::string Remote() const;
  // The fake node underneath, for answers of other methods.
  FakeNode& Node() { return *node_; }

  // The height every answer carries (default 10).
  void SetHeight(int64_t height);
  int64_t Height() const;

  // A base account with the given fields (no code hash: the empty code's).
  void SetAccount(const sdk::types::AccAddress& addr, uint64_t number, uint64_t sequence, sdk::types::Coins coins = {},
                  ::zyx::crypto::PubKeyPtr pub_key = nullptr);
  // The account's codec JSON as given (another account type, or bad JSON).
  void SetAccountJSON(const sdk::types::AccAddress& addr, std::string codec_json);
  void RemoveAccount(const sdk::types::AccAddress& addr);

  void SetSimulateGas(uint64_t gas);
  void SetSimulateError(uint32_t code, std::string log, std::string codespace = "sdk");

  // Answers a further query path.
  void AnswerQuery(const std::string& path, QueryHandler handler);

  // The check (sync, async) or delivery (commit) result of every broadcast.
  void SetBroadcastResult(uint32_t code, std::string log, std::string codespace = "");

  // The "abci_query" requests so far, all or of one path, in arrival order.
  std::vector<Query> Queries() const;
  std::vector<Query> Queries(const std::string& path) const;
  // The broadcasts so far, in arrival order.
  std::vector<Broadcast> Broadcasts() const;
  void ClearRecords();

  struct State;

 private:
  AppNode(std::unique_ptr<FakeNode> node, std::shared_ptr<State> state);
  std::unique_ptr<FakeNode> node_;
  std::shared_ptr<State> state_;
};

// The answer value of "/app/simulate": the length-prefixed varint of `gas`.
std::vector<uint8_t> SimulateAnswer(uint64_t gas);

}  // namespace zyx::sdk::testutil::appnode
