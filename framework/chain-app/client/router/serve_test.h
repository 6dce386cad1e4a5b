// Test helpers: a handler served on 127.0.0.1:0 and a raw HTTP/1.1 client
// that shows the answer exactly as it came over the socket.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"

namespace zyx::sdk::client::router::testing {

namespace server = vestragraph::rpc::lib::server;

// Serves the handler until destroyed.
class TestServer {
 public:
  // The listener is bound here, before the thread starts, so Port() can be used as soon as the
  // constructor returns. A failed Listen throws before there is a thread, so nothing is left to
  // join.
  explicit TestServer(server::Handler h) {
    auto cfg = server::DefaultConfig();
    auto ln = server::Listen("tcp://127.0.0.1:0", cfg);
    if (ln.err) throw ln.err;
    listener_ = std::move(ln.value);
    // The thread owns the handler and a copy of cfg but reaches listener_ through this, so the
    // object must outlive the thread.
    thread_ = std::thread([this, h = std::move(h), cfg] {
      (void)server::StartHTTPServer(*listener_, h, log::Logger(), cfg);
    });
  }
  ~TestServer() {
    // Close comes before join: the thread stays in StartHTTPServer while the listener is open, and
    // join would wait for it.
    listener_->Close();
    thread_.join();
  }
  int Port() const {
    const std::string addr = listener_->Addr();
    return std::stoi(addr.substr(addr.rfind(':') + 1));
  }

 private:
  std::unique_ptr<server::Listener> listener_;
  std::thread thread_;
};

// Headers keep the order and the repeats of the wire. The status stays 0 when the connection
// failed or no complete head arrived.
struct Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of the name (case-insensitive), or "".
  std::string Header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() && strncasecmp(k.c_str(), name.c_str(), k.size()) == 0) return v;
    }
    return "";
  }
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() && strncasecmp(k.c_str(), name.c_str(), k.size()) == 0) out.push_back(v);
    }
    return out;
  }
  bool HasHeaderStarting(const std::string& prefix) const {
    for (const auto& [k, v] : headers) {
      if (k.size() >= prefix.size() && strncasecmp(k.c_str(), prefix.c_str(), prefix.size()) == 0) return true;
    }
    return false;
  }
};

// Sends one request (Connection: close) and reads the whole answer.
inline Answer Do(int port, const std::string& method, const std::string& target,
                 const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return {};
  }
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // POST and PUT state a length even for an empty body; other methods do so only when they carry
  // one.
  if (!body.empty() || method == "POST" || method == "PUT")
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  size_t sent = 0;
  while (sent < req.size()) {
    // One send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return, where SIGPIPE would end the test process.
    const ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // With Connection: close the server's close marks the end of the answer, so no length has to
    // be parsed. An error ends the read too and keeps what came so far.
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);

  Answer a;
  const size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return a;
  const std::string head = raw.substr(0, head_end);
  // The body is kept as received; chunked framing, if there is any, stays in it.
  a.body = raw.substr(head_end + 4);
  size_t pos = head.find("\r\n");
  const std::string status_line = head.substr(0, pos);
  // In "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 are "200".
  a.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
  while (pos != std::string::npos) {
    const size_t next = head.find("\r\n", pos + 2);
    // Here pos is the CRLF before the line. For "HTTP/1.1 200 OK" followed by "A: 1", pos is 15
    // and the line starts at 17; the last line has no CRLF after it, so it runs to the end of the
    // head.
    const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      a.headers.emplace_back(line.substr(0, colon), v);
    }
    pos = next;
  }
  return a;
}

}  // namespace zyx::sdk::client::router::testing
