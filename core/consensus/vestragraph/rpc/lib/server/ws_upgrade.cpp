/*
 * Turns an HTTP request into a server-side websocket connection, or refuses it with a plain-text
 * HTTP answer. UpgradeWebsocket checks the headers, method, version, origin and key in turn, and
 * the first failed check decides the status. These checks come before Hijack, since a refusal
 * still needs the ResponseWriter; once the socket is taken over, the 101 answer is written to it
 * directly and a failure is just returned to the caller.
 */
#include "core/consensus/vestragraph/rpc/lib/server/ws_upgrade.h"

#include <string>
#include <string_view>

#include "libs/strings/ascii.h"

namespace zyx::vestragraph::rpc::lib::server {

namespace {

bool SameOrigin(const types::HTTPRequest& r) {
  const std::string origin = r.Header("Origin");
  if (origin.empty()) return true;
  const size_t scheme = origin.find("://");
  if (scheme == std::string::npos) return false;
  std::string_view rest = std::string_view(origin).substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  return strings::ToLowerAscii(rest) == strings::ToLowerAscii(r.Host);
}

void Refuse(ResponseWriter& w, int status, const std::string& status_text) {
  w.SetHeader("Sec-Websocket-Version", "13");
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  static_cast<void>(w.Write(status_text + "\n"));  // the peer may be gone; the refusal stands
}

}  // namespace

errors::Result<std::unique_ptr<websocket::Conn>> UpgradeWebsocket(ResponseWriter& w, types::HTTPRequest& r,
                                                                  websocket::Clock::time_point write_deadline) {
  auto refuse = [&](int status, const std::string& status_text, const std::string& why) {
    Refuse(w, status, status_text);
    return errors::Error::New(why);
  };
  const std::string not_ws = "websocket: the client is not using the websocket protocol: ";
  if (!websocket::HeaderHasToken(r.Header("Connection"), "upgrade")) {
    return refuse(400, "Bad Request", not_ws + "'upgrade' token not found in 'Connection' header");
  }
  if (!websocket::HeaderHasToken(r.Header("Upgrade"), "websocket")) {
    return refuse(400, "Bad Request", not_ws + "'websocket' token not found in 'Upgrade' header");
  }
  // Reached only with both upgrade tokens present: a plain POST gets 400, not 405.
  if (r.Method != "GET") return refuse(405, "Method Not Allowed", not_ws + "request method is not GET");
  if (!websocket::HeaderHasToken(r.Header("Sec-Websocket-Version"), "13")) {
    return refuse(400, "Bad Request", "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header");
  }
  if (!SameOrigin(r)) {
    return refuse(403, "Forbidden", "websocket: request origin not allowed by Upgrader.CheckOrigin");
  }
  const std::string key = r.Header("Sec-Websocket-Key");
  if (key.empty()) {
    return refuse(
        400, "Bad Request", "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header is missing or blank");
  }
  auto hijacked = w.Hijack();
  if (!hijacked) {
    return refuse(500, "Internal Server Error", "websocket: response does not implement http.Hijacker");
  }
  const std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      websocket::AcceptKey(key) + "\r\n\r\n";
  if (auto err = hijacked->conn->WriteAll(answer, write_deadline)) return err;
  // Bytes the HTTP server had read past the request go along, so frames sent early by the client
  // are not lost.
  return std::make_unique<websocket::Conn>(
      std::move(hijacked->conn), websocket::Role::kServer, std::move(hijacked->buffered));
}

}  // namespace zyx::vestragraph::rpc::lib::server
