/*
 * Answers a fake node's application queries and transaction broadcasts from values that a test
 * sets. Start registers handlers that share one State; a query is parsed, matched first against
 * the test's own handlers and then against the account and simulate paths, and its answer is
 * wrapped as response JSON. Broadcasts return the stored result without executing the transaction.
 * The records are not kept here: they are read from the fake node's requests and parsed again with
 * the functions the handlers use.
 */
#include "framework/chain-app/testutil/appnode/appnode.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "framework/chain-app/x/auth/types/account.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/encoding/base64.h"
#include "libs/encoding/hex.h"
#include "libs/json/json.h"

namespace zyx::sdk::testutil::appnode {

namespace testnode = ::zyx::vestragraph::rpc::client::testnode;
using testnode::Reply;

namespace {

constexpr char kAccountPath[] = "custom/acc/account";
constexpr char kSimulatePath[] = "/app/simulate";

// The defaults describe an accepted transaction, so broadcasts succeed until a test sets another
// result.
struct BroadcastResult {
  uint32_t code = 0;
  std::string log;
  std::string codespace;
};

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string Base64(const std::vector<uint8_t>& b) { return encoding::Base64::Std().Encode(b); }

// Writes seven bits per byte, lowest first, with the high bit set on each byte but the last: 300
// gives 0xAC 0x02.
void AppendUvarint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v) | 0x80);
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// The params of a request as JSON; a request the node could not read
// becomes an empty object (the handlers then answer "unknown").
nlohmann::json Params(const std::string& params) {
  auto j = nlohmann::json::parse(params, nullptr, /*allow_exceptions=*/false);
  return j.is_object() ? j : nlohmann::json::object();
}

// A missing member and one of another type both read as an empty string, so callers need no check
// of their own.
std::string StringMember(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Never rejects a request: what cannot be read keeps its default, so bad hex leaves the data
// empty.
Query ParseQuery(const std::string& params) {
  const auto j = Params(params);
  Query q;
  q.path = StringMember(j, "path");
  auto data = encoding::HexDecode(StringMember(j, "data"));
  if (!data.err) q.data = std::move(data.value);
  auto h = j.find("height");
  if (h != j.end()) {
    // The height is accepted as a decimal string or as a JSON integer. stoll throws on text
    // without a leading number and on overflow, which gives 0, but it ignores trailing text, so
    // "12x" reads as 12.
    if (h->is_string()) {
      try {
        q.height = std::stoll(h->get<std::string>());
      } catch (...) {
        q.height = 0;
      }
    } else if (h->is_number_integer()) {
      q.height = h->get<int64_t>();
    }
  }
  auto p = j.find("prove");
  q.prove = p != j.end() && p->is_boolean() && p->get<bool>();
  return q;
}

// A transaction that is not valid base64 becomes empty bytes; the broadcast is still answered,
// with the hash of no bytes.
std::vector<uint8_t> ParseTx(const std::string& params) {
  auto tx = encoding::Base64::Std().Decode(StringMember(Params(params), "tx"));
  return tx.err ? std::vector<uint8_t>{} : tx.value;
}

std::string TxHash(const std::vector<uint8_t>& tx) {
  const auto sum = zyx::crypto::sha256::Sum(tx);
  return encoding::HexEncodeUpper(sum);
}

// The code is written as a plain number, while index and height are quoted. Only code, log, value,
// height and codespace vary; the other fields are constant.
std::string ResponseQueryJSON(const QueryAnswer& a, int64_t height) {
  json::Writer w;
  w.BeginObject();
  w.Key("response");
  w.BeginObject();
  w.Key("code");
  w.Uint(a.code);
  w.Key("log");
  w.String(a.log);
  w.Key("info");
  w.String("");
  w.Key("index");
  w.QuotedInt(0);
  w.Key("key");
  w.String("");
  w.Key("value");
  w.String(Base64(a.value));
  w.Key("proof");
  w.Null();
  w.Key("height");
  w.QuotedInt(height);
  w.Key("codespace");
  w.String(a.codespace);
  w.EndObject();
  w.EndObject();
  return w.Take();
}

// A check or delivery result as the node's JSON writes it.
void WriteTxResult(json::Writer& w, const BroadcastResult& r) {
  w.BeginObject();
  w.Key("code");
  w.Uint(r.code);
  w.Key("data");
  w.Null();
  w.Key("log");
  w.String(r.log);
  w.Key("info");
  w.String("");
  // The gas figures stay 0 even after SetSimulateGas, which affects only the simulate query.
  w.Key("gasWanted");
  w.QuotedInt(0);
  w.Key("gasUsed");
  w.QuotedInt(0);
  w.Key("events");
  w.BeginArray();
  w.EndArray();
  w.Key("codespace");
  w.String(r.codespace);
  w.EndObject();
}

}  // namespace

// Shared by the AppNode and the registered handlers. The fields after mu are read and written only
// while it is held. The mutex is not recursive, so a method that holds it must not call Height or
// another method that locks.
struct AppNode::State {
  mutable std::mutex mu;
  int64_t height = 10;
  std::map<std::vector<uint8_t>, std::string> accounts;  // address bytes -> codec JSON
  uint64_t simulate_gas = 0;
  std::optional<QueryAnswer> simulate_error;
  std::map<std::string, QueryHandler> handlers;
  BroadcastResult broadcast;

  QueryAnswer AnswerAccount(const Query& q) {
    // The data of an account query is a JSON object of its own, read as leniently as the outer
    // request.
    auto j = Params(std::string(q.data.begin(), q.data.end()));
    const std::string bech = StringMember(j, "Address");
    auto addr = sdk::types::AccAddressFromBech32(bech);
    if (addr.err) {
      return QueryAnswer::Error(2, "sdk", "failed to parse params: " + addr.err.Text() + ": tx parse error");
    }
    std::lock_guard<std::mutex> lock(mu);
    // The lookup uses the decoded address bytes, the same key that SetAccountJSON stores under,
    // and not the bech32 text.
    auto it = accounts.find(addr.value.Bytes());
    if (it == accounts.end()) {
      return QueryAnswer::Error(9, "sdk", "account " + addr.value.String() + " does not exist: unknown address");
    }
    return QueryAnswer::Value(Bytes(it->second));
  }

  QueryAnswer AnswerSimulate() {
    std::lock_guard<std::mutex> lock(mu);
    // A set error hides the gas value until SetSimulateGas clears it.
    if (simulate_error) return *simulate_error;
    return QueryAnswer::Value(SimulateAnswer(simulate_gas));
  }

  Reply HandleQuery(const std::string& params) {
    const Query q = ParseQuery(params);
    QueryAnswer a;
    // The handler is copied under the lock and called after its release, so it may call the
    // AppNode's setters without a deadlock.
    QueryHandler custom;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = handlers.find(q.path);
      if (it != handlers.end()) custom = it->second;
    }
    // Handlers set by the test come first and can therefore replace the built-in account and
    // simulate answers. An empty function stored for a path falls through to them.
    if (custom) {
      a = custom(q);
    } else if (q.path == kAccountPath) {
      a = AnswerAccount(q);
    } else if (q.path == kSimulatePath) {
      a = AnswerSimulate();
    } else {
      a = QueryAnswer::Error(6, "sdk", "unknown query path: " + q.path + ": unknown request");
    }
    // The reply carries the configured height, read after the answer was made; the height asked
    // for in the query has no influence.
    return Reply::Result(ResponseQueryJSON(a, Height()));
  }

  Reply HandleBroadcast(const std::string& method, const std::string& params) {
    const std::vector<uint8_t> tx = ParseTx(params);
    BroadcastResult r;
    int64_t h = 0;
    {
      // Result and height are copied under one lock, so a commit reply reports the two as they
      // stood at the same moment.
      std::lock_guard<std::mutex> lock(mu);
      r = broadcast;
      h = height;
    }
    json::Writer w;
    // A commit reply has separate check and delivery results, and the configured one goes to
    // delivery while the check passes. Sync and async share the flat form, where the configured
    // code and log are the check's.
    if (method == "broadcast_tx_commit") {
      w.BeginObject();
      w.Key("check_tx");
      WriteTxResult(w, BroadcastResult{});
      w.Key("deliver_tx");
      WriteTxResult(w, r);
      w.Key("hash");
      w.String(TxHash(tx));
      w.Key("height");
      w.QuotedInt(h);
      w.EndObject();
    } else {
      w.BeginObject();
      w.Key("code");
      w.Uint(r.code);
      w.Key("data");
      w.String("");
      w.Key("log");
      w.String(r.log);
      w.Key("hash");
      w.String(TxHash(tx));
      w.EndObject();
    }
    return Reply::Result(w.Take());
  }

  int64_t Height() const {
    std::lock_guard<std::mutex> lock(mu);
    return height;
  }
};

QueryAnswer QueryAnswer::Value(std::vector<uint8_t> value) {
  QueryAnswer a;
  a.value = std::move(value);
  return a;
}

QueryAnswer QueryAnswer::Error(uint32_t code, std::string codespace, std::string log) {
  QueryAnswer a;
  a.code = code;
  a.codespace = std::move(codespace);
  a.log = std::move(log);
  return a;
}

// The first varint is the byte length of the second: for 300 the body is 0xAC 0x02, so the result
// is 0x02 0xAC 0x02.
std::vector<uint8_t> SimulateAnswer(uint64_t gas) {
  std::vector<uint8_t> body;
  AppendUvarint(body, gas);
  std::vector<uint8_t> out;
  AppendUvarint(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::unique_ptr<AppNode> AppNode::Start() {
  auto node = FakeNode::Start();
  auto state = std::make_shared<State>();
  // The handlers hold the state, not the AppNode: they may run on the
  // server's thread while the AppNode is being destroyed.
  node->AnswerWith("abci_query", [state](const std::string& params) { return state->HandleQuery(params); });
  for (const char* method : {"broadcast_tx_sync", "broadcast_tx_async", "broadcast_tx_commit"}) {
    // Each handler carries its method name, since HandleBroadcast picks the form of the reply by
    // it.
    std::string m = method;
    node->AnswerWith(m, [state, m](const std::string& params) { return state->HandleBroadcast(m, params); });
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<AppNode>(new AppNode(std::move(node), std::move(state)));
}

AppNode::AppNode(std::unique_ptr<FakeNode> node, std::shared_ptr<State> state)
    : node_(std::move(node)), state_(std::move(state)) {}

// Members are destroyed in reverse order, so state_ is released before node_; the references in
// the handlers keep the State alive until the node drops them.
AppNode::~AppNode() = default;

std::string AppNode::Remote() const { return node_->Remote(); }

void AppNode::SetHeight(int64_t height) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->height = height;
}

int64_t AppNode::Height() const { return state_->Height(); }

void AppNode::SetAccount(const sdk::types::AccAddress& addr, uint64_t number, uint64_t sequence,
                         sdk::types::Coins coins, ::zyx::crypto::PubKeyPtr pub_key) {
  sdk::auth::types::BaseAccount acc(addr, std::move(coins), std::move(pub_key), number, sequence);
  SetAccountJSON(addr, amino::json::MustMarshalJSON(sdk::auth::types::ModuleCdc(), acc));
}

void AppNode::SetAccountJSON(const sdk::types::AccAddress& addr, std::string codec_json) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->accounts[addr.Bytes()] = std::move(codec_json);
}

void AppNode::RemoveAccount(const sdk::types::AccAddress& addr) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->accounts.erase(addr.Bytes());
}

void AppNode::SetSimulateGas(uint64_t gas) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->simulate_gas = gas;
  state_->simulate_error.reset();
}

void AppNode::SetSimulateError(uint32_t code, std::string log, std::string codespace) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // The argument order differs: Error takes the codespace before the log.
  state_->simulate_error = QueryAnswer::Error(code, std::move(codespace), std::move(log));
}

// A later handler for the same path replaces the earlier one. Data that the handler shares with
// the test needs its own synchronization, because mu is not held during the call.
void AppNode::AnswerQuery(const std::string& path, QueryHandler handler) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->handlers[path] = std::move(handler);
}

void AppNode::SetBroadcastResult(uint32_t code, std::string log, std::string codespace) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->broadcast = BroadcastResult{code, std::move(log), std::move(codespace)};
}

std::vector<Query> AppNode::Queries() const {
  std::vector<Query> out;
  // Parsing the raw params again gives the same Query the handler saw, defaults for unreadable
  // members included.
  for (const auto& r : node_->Requests("abci_query")) out.push_back(ParseQuery(r.params));
  return out;
}

std::vector<Query> AppNode::Queries(const std::string& path) const {
  std::vector<Query> out;
  for (auto& q : Queries()) {
    if (q.path == path) out.push_back(std::move(q));
  }
  return out;
}

std::vector<Broadcast> AppNode::Broadcasts() const {
  std::vector<Broadcast> out;
  for (const auto& r : node_->Requests()) {
    // Matches by the start of the method name, so sync, async and commit broadcasts are all
    // collected, in the order of the node's requests.
    if (r.method.rfind("broadcast_tx_", 0) == 0) out.push_back(Broadcast{r.method, ParseTx(r.params)});
  }
  return out;
}

// Drops queries and broadcasts together; accounts, handlers and configured results stay.
void AppNode::ClearRecords() { node_->ClearRequests(); }

}  // namespace zyx::sdk::testutil::appnode
