// A fake node for tests: a JSON-RPC server on 127.0.0.1 (an ephemeral port)
// that answers each method with a canned answer and records every request
// it receives, over HTTP POST to "/" (single calls and batches) and over the
// websocket route "/websocket".
//
//   auto node = FakeNode::Start();
//   node->Answer("status", R"({"node_info":...})");            // the "result" JSON
//   node->AnswerError("block", -32603, "Internal error", "boom");
//   node->AnswerRaw("tx", R"({"jsonrpc":"2.0","id":$ID,"result":{)");  // bad answers
//   auto c = NewHTTP(node->Remote(), "/websocket");
//   ...
//   auto reqs = node->Requests();        // method, raw params, id, transport
//
// Methods without an answer get the JSON-RPC "Method not found" error
// (-32601). Over websocket every request is answered {} with its id unless an
// error is set with AnswerWSError; events are pushed with Push, and
// DropWebsockets closes every websocket connection (code 1011) so that the
// clients redial. A websocket request is recorded after its answer was
// written, so events pushed once it shows are read after that answer.
// All methods are safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zyx::vestragraph::rpc::client::testnode {

// What a handler answers: a result, or an error object.
struct Reply {
  std::string result_json;  // the "result" member, written as given
  bool is_error = false;
  int64_t code = 0;
  std::string message;
  std::string data;

  static Reply Result(std::string json) {
    Reply r;
    r.result_json = std::move(json);
    return r;
  }
  static Reply Error(int64_t code, std::string message, std::string data = "") {
    Reply r;
    r.is_error = true;
    r.code = code;
    r.message = std::move(message);
    r.data = std::move(data);
    return r;
  }
};

// One request as received.
struct Request {
  std::string method;
  std::string params;  // the raw "params" JSON as sent ("" when absent)
  std::string id;      // the raw "id" JSON ("0", "\"a\"", "" when absent)
  bool websocket = false;
};

class FakeNode {
 public:
  // Listens on tcp://127.0.0.1:<port> (0: any free port) and serves on a
  // thread of its own.
  static std::unique_ptr<FakeNode> Start(uint16_t port = 0);
  ~FakeNode();  // closes every connection and stops serving
  FakeNode(const FakeNode&) = delete;
  FakeNode& operator=(const FakeNode&) = delete;

  // "tcp://127.0.0.1:<port>".
  std::string Remote() const;

  // HTTP answers, replacing any earlier answer for the method.
  // `result_json`: the "result" member, written as given.
  void Answer(const std::string& method, const std::string& result_json);
  // An error object {code, message, data (left out when empty)}.
  void AnswerError(const std::string& method, int64_t code, const std::string& message, const std::string& data = "");
  // The whole response text as given, "$ID" replaced by the request's raw id
  // (the same text is used for the method's element of a batch).
  void AnswerRaw(const std::string& method, const std::string& body);
  // Answers computed per request from its raw "params" JSON (heights, pages,
  // query data). The handler runs on the server's thread, outside the node's
  // lock, so it may call back into the node (Requests, Answer).
  void AnswerWith(const std::string& method, std::function<Reply(const std::string& params)> handler);
  // An HTTP status other than 200 for the method's answers.
  void AnswerStatus(const std::string& method, int status);

  // Websocket answers: an error object instead of {} for the method.
  void AnswerWSError(const std::string& method, int64_t code, const std::string& message, const std::string& data = "");
  void ClearWSErrors();

  // Every request so far, in arrival order.
  std::vector<Request> Requests() const;
  // Requests of one method.
  std::vector<Request> Requests(const std::string& method) const;
  void ClearRequests();
  // Waits until at least `count` requests of the method arrived (over either
  // transport); false after the time limit.
  bool WaitForRequests(const std::string& method, size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Open websocket connections.
  size_t WebsocketCount() const;
  bool WaitForWebsockets(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Sends {"jsonrpc":"2.0","id":<id of the connection's last "subscribe",
  // else 0>,"result":<result_json>} on every open websocket; the number of
  // connections written to.
  size_t Push(const std::string& result_json);
  // Sends the text as one message on every open websocket.
  size_t PushRaw(const std::string& text);
  // Closes every open websocket with code 1011 (internal server error).
  void DropWebsockets();

  struct Impl;

 private:
  explicit FakeNode(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyx::vestragraph::rpc::client::testnode
