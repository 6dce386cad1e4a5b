/*
 * Runs a small JSON-RPC node on the loopback address for tests: plain requests are served at "/"
 * and websocket sessions at "/websocket". Plain requests are answered from a table keyed by
 * method, while websocket requests get an empty result unless an error is set for their method.
 * Parsed requests are recorded. Server threads and test threads share this state under one mutex,
 * and a condition variable announces new requests and connection changes so that tests can wait
 * for them. Answers may be changed while the node runs and apply from the next lookup.
 */
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/websocket/websocket.h"
#include "core/consensus/vestragraph/rpc/lib/types/types.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"

namespace zyx::vestragraph::rpc::client::testnode {

namespace server = ::zyx::vestragraph::rpc::lib::server;
namespace ws = ::zyx::vestragraph::rpc::lib::server::websocket;
namespace rpctypes = ::zyx::vestragraph::rpc::lib::types;

namespace {

// The kind decides which field is read: text for kResult and kRaw, error for kError, handler for
// kHandler. The HTTP status applies to every kind. A default one is a kResult with status 200.
struct Canned {
  enum Kind { kResult, kError, kRaw, kHandler } kind = kResult;
  std::string text;  // result JSON or raw body
  rpctypes::RPCError error;
  std::function<Reply(const std::string&)> handler;
  int status = 200;
};

// Returns the id as JSON text, ready to be spliced into a response. A request without an id gives
// an empty string, which the response builders turn into null.
std::string RawID(const rpctypes::OptID& id) {
  if (!id) return "";
  std::string out;
  id->AppendJSON(out);
  return out;
}

std::string ReplaceID(std::string body, const std::string& id) {
  const std::string id_text = id.empty() ? "null" : id;
  // The search resumes behind the inserted text, so an id that itself contained $ID would not be
  // expanded again and the loop ends. With id 0, {"id":$ID} becomes {"id":0}.
  for (size_t pos = body.find("$ID"); pos != std::string::npos; pos = body.find("$ID", pos + id_text.size())) {
    body.replace(pos, 3, id_text);
  }
  return body;
}

std::string ErrorResponse(const std::string& id, const rpctypes::RPCError& e) {
  std::string out = R"({"jsonrpc":"2.0","id":)" + (id.empty() ? std::string("null") : id) + R"(,"error":)";
  e.AppendJSON(out);
  out += "}";
  return out;
}

// The result is inserted unchecked and unescaped, so it has to be JSON already. This lets a test
// supply a result of any shape.
std::string ResultResponse(const std::string& id, const std::string& result) {
  return R"({"jsonrpc":"2.0","id":)" + (id.empty() ? std::string("null") : id) + R"(,"result":)" + result + "}";
}

// The first character that is not JSON whitespace decides between a batch and a single request. An
// empty or blank body counts as no array and goes to the single-request parser.
bool LooksLikeArray(std::string_view body) {
  for (char c : body) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c == '[';
  }
  return false;
}

}  // namespace

// The route handlers and the serving thread hold a plain pointer to this object, so it has to stay
// at one address and outlive that thread.
struct FakeNode::Impl {
  struct WSConn {
    std::shared_ptr<ws::Conn> conn;
    // The id of the latest subscribe request on this connection, empty until there is one. Pushed
    // events are sent under it.
    std::string last_subscribe_id;
  };

  std::unique_ptr<server::Listener> listener;
  server::ServeMux mux;
  std::thread serve_thread;

  // Guards the fields below it. It is mutable because const queries lock it and wait on the
  // condition variable too.
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::map<std::string, Canned> answers;
  std::map<std::string, rpctypes::RPCError> ws_errors;
  std::vector<Request> requests;
  std::map<uint64_t, WSConn> conns;
  // Handles only count up and are not reused, so an ending session erases its own entry and never
  // a newer one.
  uint64_t next_conn = 0;
  bool closing = false;

  void Record(Request r) {
    std::lock_guard<std::mutex> lk(mu);
    requests.push_back(std::move(r));
    changed.notify_all();
  }

  // The answer text of one HTTP request and its status.
  std::pair<std::string, int> AnswerOne(const rpctypes::RPCRequest& req) {
    const std::string id = RawID(req.ID);
    // Recorded before the answer is looked up, so a test also sees requests for methods that have
    // no answer.
    Record(Request{req.Method, req.Params, id, false});
    std::optional<Canned> c;
    {
      std::lock_guard<std::mutex> lk(mu);
      auto it = answers.find(req.Method);
      // The answer is copied so that the lock is free when the handler runs. A handler can
      // therefore call Answer or Requests on the node without blocking on the mutex.
      if (it != answers.end()) c = it->second;
    }
    if (!c) return {ErrorResponse(id, rpctypes::RPCError{-32601, "Method not found", ""}), 200};
    switch (c->kind) {
      case Canned::kResult: return {ResultResponse(id, c->text), c->status};
      case Canned::kError: return {ErrorResponse(id, c->error), c->status};
      case Canned::kRaw: return {ReplaceID(c->text, id), c->status};
      case Canned::kHandler: {
        Reply r = c->handler(req.Params);
        if (r.is_error) return {ErrorResponse(id, rpctypes::RPCError{r.code, r.message, r.data}), c->status};
        return {ResultResponse(id, r.result_json), c->status};
      }
    }
    return {"", 500};
  }

  void ServeHTTP(server::ResponseWriter& w, rpctypes::HTTPRequest& r) {
    auto body = r.ReadBody();
    std::string out;
    int status = 200;
    if (body.err) {
      out = ErrorResponse("", rpctypes::RPCError{-32700, "Parse error. Invalid JSON", body.err.Text()});
    } else if (LooksLikeArray(body.value)) {
      auto reqs = rpctypes::UnmarshalRequests(body.value);
      if (reqs.err) {
        out = ErrorResponse("", rpctypes::RPCError{-32700, "Parse error. Invalid JSON", reqs.err.Text()});
      } else {
        out = "[";
        // Batch entries are answered one after another, in the order they were sent, and joined
        // into one array.
        for (size_t i = 0; i < reqs.value.size(); ++i) {
          auto [text, st] = AnswerOne(reqs.value[i]);
          // A batch has a single HTTP status: the last one that is not 200 wins. Entries with 200,
          // 500 and 200 give 500 for the whole response.
          if (st != 200) status = st;
          if (i > 0) out += ",";
          out += text;
        }
        out += "]";
      }
    } else {
      rpctypes::RPCRequest req;
      if (auto err = req.UnmarshalJSON(body.value)) {
        // The id could not be read, so the error carries a null id. The HTTP status stays 200,
        // because the failure is reported inside JSON-RPC.
        out = ErrorResponse("", rpctypes::RPCError{-32700, "Parse error. Invalid JSON", err.Text()});
      } else {
        std::tie(out, status) = AnswerOne(req);
      }
    }
    w.SetHeader("Content-Type", "application/json");
    w.WriteHeader(status);
    (void)w.Write(out);
  }

  void ServeWebsocket(server::ResponseWriter& w, rpctypes::HTTPRequest& r) {
    const std::string key = r.Header("Sec-WebSocket-Key");
    if (!ws::HeaderHasToken(r.Header("Upgrade"), "websocket") || key.empty()) {
      w.WriteHeader(400);
      (void)w.Write("not a websocket handshake");
      return;
    }
    // Takes the connection over from the HTTP server. From here on this function writes the
    // handshake and owns the session until it ends.
    auto hijacked = w.Hijack();
    if (!hijacked) {
      w.WriteHeader(500);
      return;
    }
    const std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        ws::AcceptKey(key) + "\r\n\r\n";
    if (hijacked->conn->WriteAll(answer, ws::Clock::now() + std::chrono::seconds(10))) return;
    // Bytes the HTTP server had already read past the handshake are handed on, otherwise a frame
    // sent right behind it would be lost.
    auto conn = std::make_shared<ws::Conn>(std::move(hijacked->conn), ws::Role::kServer, std::move(hijacked->buffered));
    uint64_t handle = 0;
    {
      std::lock_guard<std::mutex> lk(mu);
      // Checked under the lock the destructor uses to set the flag. A session is either registered
      // in time to be closed there or leaves here, so none is left reading with nobody to close
      // it.
      if (closing) return;
      handle = next_conn++;
      conns[handle] = WSConn{conn, ""};
      changed.notify_all();
    }
    for (;;) {
      ws::ReadResult m = conn->ReadMessage();
      // A read error is the normal way out: the peer went away, or DropWebsockets or the
      // destructor closed the connection.
      if (m.err) break;
      rpctypes::RPCRequest req;
      if (auto err = req.UnmarshalJSON(m.data)) {
        (void)conn->WriteMessage(
            ws::kTextMessage, ErrorResponse("", rpctypes::RPCError{-32700, "Parse error. Invalid JSON", err.Text()}),
            ws::Clock::now() + std::chrono::seconds(10));
        // A message that does not parse is answered with a null id and not recorded, and the
        // session goes on.
        continue;
      }
      const std::string id = RawID(req.ID);
      std::optional<rpctypes::RPCError> failure;
      {
        std::lock_guard<std::mutex> lk(mu);
        // Stored before the answer is written, so a client that has seen its subscribe confirmed
        // gets later pushes under this id.
        if (req.Method == "subscribe") conns[handle].last_subscribe_id = id;
        auto it = ws_errors.find(req.Method);
        if (it != ws_errors.end()) failure = it->second;
      }
      // Answered before recorded: a test that saw the request knows its
      // answer is on the wire ahead of anything pushed afterwards.
      const std::string text = failure ? ErrorResponse(id, *failure) : ResultResponse(id, "{}");
      (void)conn->WriteMessage(ws::kTextMessage, text, ws::Clock::now() + std::chrono::seconds(10));
      Record(Request{req.Method, req.Params, id, true});
    }
    conn->Close();
    std::lock_guard<std::mutex> lk(mu);
    conns.erase(handle);
    changed.notify_all();
  }

  // Returns copies, so callers can write to or close connections without holding the mutex. The
  // shared pointers keep a connection alive even if its session ends meanwhile.
  std::vector<std::pair<std::shared_ptr<ws::Conn>, std::string>> Conns() const {
    std::lock_guard<std::mutex> lk(mu);
    std::vector<std::pair<std::shared_ptr<ws::Conn>, std::string>> out;
    for (const auto& [h, c] : conns) out.emplace_back(c.conn, c.last_subscribe_id);
    return out;
  }
};

FakeNode::FakeNode(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<FakeNode> FakeNode::Start(uint16_t port) {
  auto impl = std::make_unique<Impl>();
  // The listener is opened before the serving thread starts, so the address is known when Start
  // returns. Port 0 lets the system choose a free port, and Remote() reports the actual address.
  impl->listener = errors::Must(server::Listen("tcp://127.0.0.1:" + std::to_string(port), server::DefaultConfig()));
  // Moving the unique_ptr into the node later does not move the object itself, so this pointer
  // stays valid for the handlers and the thread.
  Impl* p = impl.get();
  impl->mux.Handle("/", [p](server::ResponseWriter& w, rpctypes::HTTPRequest& r) { p->ServeHTTP(w, r); });
  impl->mux.Handle("/websocket", [p](server::ResponseWriter& w, rpctypes::HTTPRequest& r) { p->ServeWebsocket(w, r); });
  impl->serve_thread = std::thread([p] {
    (void)server::StartHTTPServer(*p->listener, p->mux.AsHandler(), log::Logger(), server::DefaultConfig());
  });
  return std::unique_ptr<FakeNode>(new FakeNode(std::move(impl)));
}

FakeNode::~FakeNode() {
  {
    // The block ends the lock before Conns() is called, which takes the same non-recursive mutex
    // and would otherwise deadlock.
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->closing = true;
  }
  // Closing the sessions ends their blocking reads, and closing the listener stops new ones. Only
  // then can the join return, and it has to come before the Impl is freed because the thread still
  // uses it.
  for (auto& [conn, id] : impl_->Conns()) conn->Close();
  impl_->listener->Close();
  if (impl_->serve_thread.joinable()) impl_->serve_thread.join();
}

std::string FakeNode::Remote() const { return "tcp://" + impl_->listener->Addr(); }

// Replaces the whole entry for the method, so a status set earlier with AnswerStatus goes back to
// 200. The other setters that store an answer do the same.
void FakeNode::Answer(const std::string& method, const std::string& result_json) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  Canned c;
  c.kind = Canned::kResult;
  c.text = result_json;
  impl_->answers[method] = c;
}

void FakeNode::AnswerError(const std::string& method, int64_t code, const std::string& message,
                           const std::string& data) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  Canned c;
  c.kind = Canned::kError;
  c.error = rpctypes::RPCError{code, message, data};
  impl_->answers[method] = c;
}

void FakeNode::AnswerRaw(const std::string& method, const std::string& body) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  Canned c;
  c.kind = Canned::kRaw;
  c.text = body;
  impl_->answers[method] = c;
}

// The handler receives the request's params as JSON text and runs on the server's side while the
// client waits. Whatever it captures must live as long as requests for this method can arrive.
void FakeNode::AnswerWith(const std::string& method, std::function<Reply(const std::string&)> handler) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  Canned c;
  c.kind = Canned::kHandler;
  c.handler = std::move(handler);
  impl_->answers[method] = c;
}

// Changes only the status and keeps the stored answer, so call it after the setter that provides
// the answer.
void FakeNode::AnswerStatus(const std::string& method, int status) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->answers[method].status = status;
}

// These errors live in a table of their own: they affect websocket requests only, and HTTP
// requests for the same method keep their answer.
void FakeNode::AnswerWSError(const std::string& method, int64_t code, const std::string& message,
                             const std::string& data) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->ws_errors[method] = rpctypes::RPCError{code, message, data};
}

void FakeNode::ClearWSErrors() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->ws_errors.clear();
}

// Returns a copy, which stays valid after ClearRequests and does not grow with later requests.
std::vector<Request> FakeNode::Requests() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->requests;
}

std::vector<Request> FakeNode::Requests(const std::string& method) const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  std::vector<Request> out;
  for (const auto& r : impl_->requests) {
    if (r.method == method) out.push_back(r);
  }
  return out;
}

void FakeNode::ClearRequests() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->requests.clear();
}

// Counts all recorded requests for the method, over HTTP and websocket alike, including those from
// before the call. It returns at once if there are enough, and false if the limit passes first.
// Use ClearRequests beforehand to wait for new ones only.
bool FakeNode::WaitForRequests(const std::string& method, size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lk(impl_->mu);
  return impl_->changed.wait_for(lk, limit, [&] {
    size_t n = 0;
    for (const auto& r : impl_->requests) n += r.method == method ? 1 : 0;
    return n >= count;
  });
}

size_t FakeNode::WebsocketCount() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->conns.size();
}

bool FakeNode::WaitForWebsockets(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lk(impl_->mu);
  return impl_->changed.wait_for(lk, limit, [&] { return impl_->conns.size() >= count; });
}

// Sends a result to each open session under its latest subscribe id, or id 0 if it never
// subscribed. The return value counts the sessions whose write succeeded.
size_t FakeNode::Push(const std::string& result_json) {
  size_t n = 0;
  for (auto& [conn, id] : impl_->Conns()) {
    const std::string text = ResultResponse(id.empty() ? "0" : id, result_json);
    if (!conn->WriteMessage(ws::kTextMessage, text, ws::Clock::now() + std::chrono::seconds(10))) ++n;
  }
  return n;
}

// Sends the text as it is, without a JSON-RPC envelope, so the caller supplies any id itself.
size_t FakeNode::PushRaw(const std::string& text) {
  size_t n = 0;
  for (auto& [conn, id] : impl_->Conns()) {
    if (!conn->WriteMessage(ws::kTextMessage, text, ws::Clock::now() + std::chrono::seconds(10))) ++n;
  }
  return n;
}

// Sends a close frame with the internal error code, then closes the connection. The session loop
// removes its own entry afterwards, so WebsocketCount may still include it for a moment.
void FakeNode::DropWebsockets() {
  for (auto& [conn, id] : impl_->Conns()) {
    (void)conn->WriteControl(ws::kCloseMessage, ws::FormatCloseMessage(ws::kCloseInternalServerErr, ""),
                             ws::Clock::now() + std::chrono::seconds(1));
    conn->Close();
  }
}

}  // namespace zyx::vestragraph::rpc::client::testnode
