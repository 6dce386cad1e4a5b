// What the server answers a handler that fails: after it emptied its header
// list, or after it handed its answer on to be given later (the answer then
// cannot be made again: the connection ends, and the server goes on).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "libs/log/logger.h"

namespace zyx::vestragraph::rpc::lib::server {
namespace {

// One request on a connection of its own; everything the server sent
// before it ended the connection.
std::string Exchange(const std::string& addr, const std::string& path) {
  const size_t colon = addr.rfind(':');
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::atoi(addr.substr(colon + 1).c_str())));
  inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return "<no connection>";
  }
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: node.local\r\nConnection: close\r\n\r\n";
  (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

class FailingServer {
 public:
  FailingServer() {
    ServeMux mux;
    mux.Handle("/ok", [](ResponseWriter& w, types::HTTPRequest&) { (void)w.Write("fine"); });
    // Takes the later writer, then fails before it writes anything: with a
    // text of no standard kind, and with a ready answer.
    mux.Handle("/later-then-throw", [](ResponseWriter& w, types::HTTPRequest&) {
      LaterAnswerPtr later = w.Later();
      ASSERT_NE(later, nullptr);
      throw 42;
    });
    mux.Handle("/later-then-answer-panic", [](ResponseWriter& w, types::HTTPRequest&) {
      LaterAnswerPtr later = w.Later();
      ASSERT_NE(later, nullptr);
      throw ResponsePanic{types::RPCInternalError(types::JSONRPCIntID(7), errors::Error::New("late"))};
    });
    // Fails after emptying the header list the stamp was in.
    mux.Handle("/emptied-then-throw", [](ResponseWriter& w, types::HTTPRequest&) {
      w.Header().clear();
      throw std::runtime_error("gone");
    });
    mux_ = std::make_unique<ServeMux>(std::move(mux));
    auto ln = Listen("tcp://127.0.0.1:0", DefaultConfig());
    if (ln.err) throw ln.err;
    listener_ = std::move(ln.value);
    thread_ =
        std::thread([this] { (void)StartHTTPServer(*listener_, mux_->AsHandler(), log::Logger(), DefaultConfig()); });
  }
  ~FailingServer() {
    listener_->Close();
    thread_.join();
  }
  std::string Addr() const { return listener_->Addr(); }

 private:
  std::unique_ptr<ServeMux> mux_;
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
};

TEST(FailureAnswers, AFailureAfterTheAnswerWasHandedOnEndsOnlyItsConnection) {
  FailingServer s;
  for (const char* path : {"/later-then-throw", "/later-then-answer-panic"}) {
    EXPECT_EQ(Exchange(s.Addr(), path), "") << path;
    // The server is still there, and answers as before.
    const std::string ok = Exchange(s.Addr(), "/ok");
    EXPECT_EQ(ok.rfind("HTTP/1.1 200 OK\r\n", 0), 0U) << ok;
    EXPECT_NE(ok.find("\r\n\r\nfine"), std::string::npos) << ok;
  }
}

TEST(FailureAnswers, AFailureAfterTheHeadersWereEmptiedKeepsTheStamp) {
  FailingServer s;
  const std::string got = Exchange(s.Addr(), "/emptied-then-throw");
  EXPECT_EQ(got.rfind("HTTP/1.1 500 Internal Server Error\r\nX-Server-Time: ", 0), 0U) << got;
  EXPECT_NE(got.find("\"message\": \"Internal error\""), std::string::npos) << got;
  EXPECT_NE(got.find("\"data\": \"gone\""), std::string::npos) << got;
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::lib::server
