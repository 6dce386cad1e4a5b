// Test helpers of the link layer (also used by the peer tests): connected
// pairs over loopback TCP and socketpairs, a connection that counts what
// passes, handshakes run on both ends at once and a logger that keeps its
// records.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/p2p/conn/net_conn.h"
#include "core/consensus/vestragraph/p2p/conn/secret_connection.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/log/logger.h"
#include "libs/net/net.h"

namespace zyx::vestragraph::p2p::conn::testutil {

// Two ends of a TCP connection on 127.0.0.1 (dialled and accepted).
inline std::pair<NetConnPtr, NetConnPtr> LoopbackPair() {
  const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  // The port in sa is still zero, so bind lets the kernel pick a free one and parallel tests don't
  // collide; getsockname then writes the chosen port back into sa for the dial below.
  if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(lfd, 1) != 0 ||
      ::getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    throw std::runtime_error("loopback listener");
  }
  // Dialling before accepting works on one thread because the kernel completes the TCP handshake
  // for a listening socket and holds the connection in its backlog until accept4 takes it.
  auto dialled = net::Connect("tcp://127.0.0.1:" + std::to_string(ntohs(sa.sin_port)));
  const int afd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(lfd);
  if (dialled.err || afd < 0) throw std::runtime_error("loopback connect");
  // The dialled end comes first and the accepted end second.
  return {NewSocketConn(std::move(dialled.value)), NewSocketConn(net::Conn(afd))};
}

inline std::pair<NetConnPtr, NetConnPtr> SocketPairOrDie() {
  auto p = SocketPair();
  if (p.err) throw std::runtime_error(p.err.Text());
  return p.value;
}

// Passes everything to the connection beneath and counts calls and bytes.
class CountingConn final : public NetConn {
 public:
  explicit CountingConn(NetConnPtr inner) : inner_(std::move(inner)) {}
  errors::Result<size_t> Read(std::span<uint8_t> buf) override {
    // Counted before the inner call, so a read that is still blocked already shows in the count.
    reads++;
    auto r = inner_->Read(buf);
    // Added whether or not the result carries an error, so the total follows the value that the
    // inner connection reports.
    bytesRead += r.value;
    return r;
  }
  errors::Result<size_t> Write(amino::Window data) override {
    writes++;
    auto r = inner_->Write(data);
    bytesWritten += r.value;
    return r;
  }
  errors::Error Close() override {
    // Counts calls, not state changes: closing twice gives 2, and both calls reach the inner
    // connection.
    closes++;
    return inner_->Close();
  }
  Addr LocalAddr() const override { return inner_->LocalAddr(); }
  Addr RemoteAddr() const override { return inner_->RemoteAddr(); }
  errors::Error SetDeadline(Clock::time_point t) override { return inner_->SetDeadline(t); }
  errors::Error SetReadDeadline(Clock::time_point t) override { return inner_->SetReadDeadline(t); }
  errors::Error SetWriteDeadline(Clock::time_point t) override { return inner_->SetWriteDeadline(t); }

  // Atomic so that a test can look at the counts while other threads are inside Read or Write.
  std::atomic<int> reads{0}, writes{0}, closes{0};
  std::atomic<size_t> bytesRead{0}, bytesWritten{0};

 private:
  NetConnPtr inner_;
};

inline crypto::PrivKeyPtr NewEd25519() {
  return std::make_shared<crypto::ed25519::PrivKeyEd25519>(crypto::ed25519::GenPrivKey());
}

using HandshakeResult = errors::Result<SecretConnectionPtr>;

// Both handshakes at once; each end's result.
inline std::pair<HandshakeResult, HandshakeResult> Handshake(NetConnPtr a, NetConnPtr b, crypto::PrivKeyPtr ka,
                                                             crypto::PrivKeyPtr kb,
                                                             const HandshakeLabels& labelsB = kHandshakeLabels) {
  // The second end needs its own thread because each handshake waits for the other side's
  // messages. std::launch::async matters: a deferred task would start only at get(), after the
  // first handshake had waited for a partner that was not running. Capturing by reference is sound
  // since the future is waited for before the parameters go away, even if the call below throws.
  // Only this end takes labelsB; the first one uses the default labels, so a test can make the two
  // differ.
  auto fb = std::async(std::launch::async, [&] { return MakeSecretConnectionWithLabels(b, kb, labelsB); });
  auto ra = MakeSecretConnection(a, ka);
  return {std::move(ra), fb.get()};
}

// Two secret connections over the given raw ends (the test fails on error).
inline std::pair<SecretConnectionPtr, SecretConnectionPtr> SecretPair(NetConnPtr a, NetConnPtr b) {
  auto [ra, rb] = Handshake(std::move(a), std::move(b), NewEd25519(), NewEd25519());
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value. A
  // failure is recorded and the caller still receives both values.
  EXPECT_FALSE(ra.err) << ra.err.Text();
  EXPECT_FALSE(rb.err) << rb.err.Text();
  return {ra.value, rb.value};
}

// Keeps each record's level, message and items (as text).
class RecordingLogger final : public log::LoggerImpl {
 public:
  // The level is one letter, "D", "E" or "I", as passed by the three logging methods below.
  struct Entry {
    std::string level;
    std::string msg;
    std::vector<std::string> items;
  };
  void Debug(std::string_view msg, log::Items items) const override { Add("D", msg, items); }
  void Error(std::string_view msg, log::Items items) const override { Add("E", msg, items); }
  void Info(std::string_view msg, log::Items items) const override { Add("I", msg, items); }
  // Returns a handle to this same logger, so records of derived loggers land in the one list. The
  // items given here are dropped and do not appear in any Entry.
  log::Logger With(log::Items) const override { return Handle(); }

  // The way to build a usable logger: self_ can be set only once a shared_ptr owns the object, and
  // Handle and With depend on it.
  static std::shared_ptr<RecordingLogger> Make() {
    auto l = std::make_shared<RecordingLogger>();
    l->self_ = l;
    return l;
  }
  // Shares ownership with the returned handle. On a logger not built by Make, self_ is empty and
  // the handle wraps a null pointer.
  log::Logger Handle() const { return log::Logger(self_.lock()); }
  // Matches the whole message, not a part of it, and returns copies in logging order, so the
  // result stays valid while other threads go on logging.
  std::vector<Entry> Find(const std::string& msg) const {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<Entry> out;
    for (const auto& e : entries_) {
      if (e.msg == msg) out.push_back(e);
    }
    return out;
  }

 private:
  void Add(const char* level, std::string_view msg, log::Items items) const {
    Entry e{level, std::string(msg), {}};
    // Items become text before the lock is taken, which keeps it short and leaves no reference to
    // the caller's arguments in the entry.
    for (const auto& v : items) e.items.push_back(v.ToString());
    std::lock_guard<std::mutex> lk(mu_);
    entries_.push_back(std::move(e));
  }
  // Mutable, like the list, because the logging methods are const yet have to append.
  mutable std::mutex mu_;
  mutable std::vector<Entry> entries_;
  // Weak, since a shared pointer to itself would keep the logger alive for ever.
  std::weak_ptr<const RecordingLogger> self_;
};

}  // namespace zyx::vestragraph::p2p::conn::testutil
