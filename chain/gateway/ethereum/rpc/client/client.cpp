/*
 * Opens a JSON-RPC endpoint by its URL and runs calls over HTTP, a websocket or a unix socket.
 * Dial picks the transport; its client then numbers each request, sends the text built by Request
 * and hands what comes back to ReadAnswer, which compares the id and returns the raw result or the
 * server's error. The two stream clients hold a mutex for the whole call and read on past messages
 * that belong to no current call. HTTP pairs each answer with its own request, so there a wrong id
 * is simply an error.
 */
#include "chain/gateway/ethereum/rpc/client/client.h"

#include <atomic>
#include <mutex>

#include "core/consensus/vestragraph/rpc/lib/client/http_client.h"
#include "core/consensus/vestragraph/rpc/lib/server/websocket/websocket.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/json/scanner.h"

namespace zyx::chain::gateway::ethereum::rpc::client {

namespace lclient = vestragraph::rpc::lib::client;
namespace ws = vestragraph::rpc::lib::server::websocket;

namespace {

// An answer to another call (or a notification) read while waiting.
ZYX_SENTINEL(ErrOtherMessage, "not the answer to this call")

std::string Request(int64_t id, std::string_view method, std::string_view params) {
  // The method is quoted here, but params go in as they are and must already be valid JSON.
  // Request(1, "eth_chainId", "") gives
  // {"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":[]}.
  std::string out = R"({"jsonrpc":"2.0","id":)";
  json::AppendInt(out, id);
  out += R"(,"method":)";
  json::AppendQuoted(out, method);
  out += R"(,"params":)";
  out += params.empty() ? std::string_view("[]") : params;
  out += '}';
  return out;
}

ws::Clock::time_point CallDeadline() { return ws::Clock::now() + lclient::DefaultCallTimeouts().call; }

class HTTPClient final : public Client {
 public:
  HTTPClient(std::string url, std::shared_ptr<lclient::HTTPClient> http)
      : url_(std::move(url)), http_(std::move(http)) {}
  errors::Result<std::string> Call(std::string_view method, std::string_view params) override {
    // Atomic because calls on this client take no lock and may overlap; the first id is 1.
    const int64_t id = ++id_;
    auto answer = http_->Post({url_, Request(id, method, params), {{"Content-Type", "application/json"}}});
    if (answer.err) return answer.err;
    // Outside 200 to 299 the body is not parsed, even if it holds a JSON-RPC error; the status and
    // the raw body become the error text.
    if (answer.value.status < 200 || answer.value.status > 299) {
      return format::Errorf("%d %s", answer.value.status, answer.value.body);
    }
    return ReadAnswer(answer.value.body, id);
  }

 private:
  std::string url_;
  std::shared_ptr<lclient::HTTPClient> http_;
  std::atomic<int64_t> id_{0};
};

// Reads answers off a stream until the one for the call; notifications
// and stray answers in between are dropped.
class WSClient final : public Client {
 public:
  explicit WSClient(std::unique_ptr<ws::Conn> conn) : conn_(std::move(conn)) {}
  ~WSClient() override { conn_->Close(); }
  errors::Result<std::string> Call(std::string_view method, std::string_view params) override {
    // Held from the write to the matching read. Otherwise one caller could read another's answer
    // and drop it as stray.
    std::lock_guard g(mu_);
    const int64_t id = ++id_;
    if (auto err = conn_->WriteMessage(ws::kTextMessage, Request(id, method, params), CallDeadline()); err) return err;
    // Set once before the loop, so a steady flow of notifications cannot prolong the wait.
    conn_->SetReadDeadline(CallDeadline());
    while (true) {
      auto msg = conn_->ReadMessage();
      if (msg.err) return msg.err;
      auto r = ReadAnswer(msg.data, id);
      // Only a wrong or absent id leads to another read. A message that is not a JSON object ends
      // the call with its parse error.
      if (r.err && r.err.Is(ErrOtherMessage())) continue;
      return r;
    }
  }

 private:
  std::mutex mu_;
  std::unique_ptr<ws::Conn> conn_;
  int64_t id_ = 0;
};

// The socket is a plain byte stream without message bounds, so answers are cut out of buf_ by
// scanning for whole JSON values. Bytes after a value stay in buf_ for the next pass or the next
// call.
class IPCClient final : public Client {
 public:
  explicit IPCClient(std::unique_ptr<ws::NetConn> conn) : conn_(std::move(conn)) {}
  ~IPCClient() override { conn_->Shutdown(); }
  errors::Result<std::string> Call(std::string_view method, std::string_view params) override {
    std::lock_guard g(mu_);
    const int64_t id = ++id_;
    if (auto err = conn_->WriteAll(Request(id, method, params) + "\n", CallDeadline()); err) return err;
    const auto deadline = CallDeadline();
    while (true) {
      // One whole JSON value at the front of the buffer is the next answer.
      size_t start = json::detail::SkipSpace(buf_, 0);
      if (start < buf_.size()) {
        size_t end = start;
        // A value that touches the end of the buffer counts as whole only if its kind closes
        // itself. An object ending there is taken at once, while 12 might still become 123, so it
        // waits for more bytes.
        if (!json::detail::ScanValue(buf_, end) && end <= buf_.size() && (end < buf_.size() || CompleteAtEnd(start))) {
          const std::string value = buf_.substr(start, end - start);
          // Removes the value together with any white space before it, and nothing after it.
          buf_.erase(0, end);
          auto r = ReadAnswer(value, id);
          if (r.err && r.err.Is(ErrOtherMessage())) continue;
          return r;
        }
        // Reached only while the front value is incomplete, so it bounds how much an unfinished
        // answer can pile up.
        if (buf_.size() > kMaxAnswer) return errors::Error::New("answer too large");
      }
      char chunk[4096];
      auto n = conn_->ReadSome(chunk, sizeof chunk, deadline);
      if (n.err) return n.err;
      // A read of zero bytes means the peer closed the stream before the answer was complete.
      if (n.value == 0) return errors::ErrUnexpectedEOF();
      buf_.append(chunk, n.value);
    }
  }

 private:
  // A number at the very end may go on in the next read; every other value
  // ends with its own closing byte.
  bool CompleteAtEnd(size_t start) const {
    // The first character decides the kind: a digit or a minus sign falls through to false. start
    // must lie inside buf_.
    const char c = buf_[start];
    return c == '{' || c == '[' || c == '"' || c == 't' || c == 'f' || c == 'n';
  }
  static constexpr size_t kMaxAnswer = 128 << 20;
  std::mutex mu_;
  std::unique_ptr<ws::NetConn> conn_;
  std::string buf_;
  int64_t id_ = 0;
};

}  // namespace

// Members may come in any order, so all are collected before anything is judged. The id is checked
// first, then the error, then the result; an error therefore wins when both are present.
errors::Result<std::string> ReadAnswer(std::string_view body, int64_t id) {
  auto members = json::ObjectMembers(body);
  if (members.err) return members.err;
  std::string_view got_id, result, error;
  bool has_result = false;
  for (const auto& m : members.value) {
    if (m.key == "id") got_id = m.raw;
    if (m.key == "result") {
      result = m.raw;
      has_result = true;
    }
    // Some servers send "error":null beside a result, and that counts as no error.
    if (m.key == "error" && !json::IsNull(m.raw)) error = m.raw;
  }
  auto want = json::ParseInt(got_id, 64, "int64");
  // A notification has no id and ends up here, as does an error answer whose id is null.
  if (got_id.empty() || want.err || want.value != id) return ErrOtherMessage();
  if (!error.empty()) {
    auto fields = json::ObjectMembers(error);
    if (fields.err) return errors::Error::New("invalid error object in answer");
    for (const auto& f : fields.value) {
      if (f.key == "message") {
        auto text = json::ParseString(f.raw);
        if (text.err) break;
        return errors::Error::New(text.value);
      }
    }
    return errors::Error::New("error answer without message");
  }
  // Presence is what counts: "result":null passes and is returned as the text null.
  if (!has_result) return errors::Error::New("answer without result");
  return std::string(result);
}

errors::Result<std::shared_ptr<Client>> Dial(std::string_view url, const DialOptions& options) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) {
    if (url.empty()) return errors::Error::New("no known transport for URL scheme \"\"");
    // Text without "://" is taken as a socket path, and the connection is made right away.
    auto conn = ws::Dial("unix", std::string(url), ws::Clock::now() + lclient::DefaultCallTimeouts().connect);
    if (conn.err) return conn.err;
    return std::shared_ptr<Client>(std::make_shared<IPCClient>(std::move(conn.value)));
  }
  const std::string scheme(url.substr(0, sep));
  if (scheme == "http" || scheme == "https") {
    auto http = lclient::DefaultHTTPClient(url);
    if (http.err) return http.err;
    return std::shared_ptr<Client>(std::make_shared<HTTPClient>(std::string(url), http.value));
  }
  if (scheme == "ws" || scheme == "wss") {
    std::string_view rest = url.substr(sep + 3);
    const size_t slash = rest.find('/');
    const std::string host(rest.substr(0, slash));
    const std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    std::string address = host;
    if (host.find(':') == std::string::npos) address += scheme == "ws" ? ":80" : ":443";
    const auto deadline = ws::Clock::now() + lclient::DefaultCallTimeouts().connect;
    // The name the certificate is checked against has no port and no IPv6 brackets: "[::1]:443"
    // becomes "::1".
    std::string name = address.substr(0, address.rfind(':'));
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    auto net =
        scheme == "ws" ? ws::Dial("tcp", address, deadline) : ws::DialTLS(address, name, options.ca_file, deadline);
    if (net.err) return net.err;
    auto buffered = ws::ClientHandshake(*net.value, host, path, CallDeadline());
    if (buffered.err) return buffered.err;
    // The handshake may have read past the HTTP response into the first frames. Those bytes are
    // passed on, or the connection would start in the middle of the stream.
    auto conn = std::make_unique<ws::Conn>(std::move(net.value), ws::Role::kClient, std::move(buffered.value));
    return std::shared_ptr<Client>(std::make_shared<WSClient>(std::move(conn)));
  }
  return format::Errorf("no known transport for URL scheme %q", scheme);
}

}  // namespace zyx::chain::gateway::ethereum::rpc::client
