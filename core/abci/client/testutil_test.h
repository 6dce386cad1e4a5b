// Test helpers of this package: a logger that keeps its records, a
// listening socket, and a scripted application that speaks the framing.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/abci/types/framing.h"
#include "core/abci/types/types.h"
#include "libs/log/logger.h"
#include "libs/net/net.h"
#include "libs/sync/signal.h"

namespace zyx::abci::client::testutil {

inline types::RequestCheckTx CheckTx(uint8_t b) {
  types::RequestCheckTx req;
  req.Tx = std::vector<uint8_t>{b};
  return req;
}

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// Keeps every record's level and message.
class RecordingLogger : public log::LoggerImpl {
 public:
  struct Entry {
    std::string level;
    std::string msg;
    std::string err;  // the "err" value, if any
  };

  void Debug(std::string_view msg, log::Items items) const override { Add("D", msg, items); }
  void Error(std::string_view msg, log::Items items) const override {
    Add("E", msg, items);
    std::optional<sync::Signal> hold;
    {
      std::lock_guard<std::mutex> lk(mu_);
      hold = hold_;
    }
    if (hold) hold->Wait();
  }
  void Info(std::string_view msg, log::Items items) const override { Add("I", msg, items); }
  log::Logger With(log::Items) const override { return log::Logger(self_.lock()); }

  static std::shared_ptr<RecordingLogger> Make() {
    auto l = std::make_shared<RecordingLogger>();
    l->self_ = l;
    return l;
  }
  log::Logger Handle() const { return log::Logger(self_.lock()); }

  std::vector<Entry> Entries() const {
    std::lock_guard<std::mutex> lk(mu_);
    return entries_;
  }
  size_t Count(const std::string& level, const std::string& msg) const {
    std::lock_guard<std::mutex> lk(mu_);
    size_t n = 0;
    for (const auto& e : entries_) n += (e.level == level && e.msg == msg) ? 1 : 0;
    return n;
  }
  // From now on an error record, once kept, waits until `release` closes:
  // a test can look at a client between its logging a failure and acting
  // on it.
  void HoldErrorsUntil(sync::Signal release) {
    std::lock_guard<std::mutex> lk(mu_);
    hold_ = std::move(release);
  }
  // Waits until a record with this message exists.
  void WaitFor(const std::string& msg) const {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] {
      for (const auto& e : entries_) {
        if (e.msg == msg) return true;
      }
      return false;
    });
  }

 private:
  void Add(const char* level, std::string_view msg, log::Items items) const {
    Entry e{level, std::string(msg), {}};
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
      if (items[i].ToString() == "err") e.err = items[i + 1].ToString();
    }
    std::lock_guard<std::mutex> lk(mu_);
    entries_.push_back(std::move(e));
    cv_.notify_all();
  }

  std::weak_ptr<RecordingLogger> self_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<Entry> entries_;
  std::optional<sync::Signal> hold_;
};

// A listening socket: a unix socket in a fresh temporary directory, or TCP
// on 127.0.0.1 with a port the system picks.
class Listener {
 public:
  static std::unique_ptr<Listener> Unix() {
    auto l = std::unique_ptr<Listener>(new Listener());
    char tmpl[] = "/tmp/abci-client-XXXXXX";
    l->dir_ = ::mkdtemp(tmpl);
    const std::string path = l->dir_ + "/app.sock";
    l->fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path.c_str(), sizeof(sa.sun_path) - 1);
    if (::bind(l->fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) return nullptr;
    if (::listen(l->fd_, 16) != 0) return nullptr;
    l->addr_ = "unix://" + path;
    return l;
  }
  static std::unique_ptr<Listener> TCP(int port = 0) {
    auto l = std::unique_ptr<Listener>(new Listener());
    l->fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(l->fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(l->fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) return nullptr;
    if (::listen(l->fd_, 16) != 0) return nullptr;
    socklen_t len = sizeof(sa);
    ::getsockname(l->fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    l->addr_ = "tcp://127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    return l;
  }
  // A free TCP port on 127.0.0.1 (bound, then released).
  static int FreePort() {
    auto l = TCP();
    const std::string& a = l->Addr();
    return std::stoi(a.substr(a.rfind(':') + 1));
  }

  ~Listener() {
    Close();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  const std::string& Addr() const { return addr_; }
  // The next connection; a closed connection once Close was called.
  net::Conn Accept() {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return net::Conn();
    const int one = 1;
    if (!dir_.empty()) return net::Conn(c);
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));  // answers go out at once
    return net::Conn(c);
  }
  // Wakes a blocked Accept.
  void Close() {
    std::lock_guard<std::mutex> lk(mu_);
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  Listener() = default;
  std::mutex mu_;
  int fd_ = -1;
  std::string dir_;
  std::string addr_;
};

// The usual answer to a request: the response of the same kind. Echo
// echoes; CheckTx and DeliverTx answer the first byte of the transaction as
// the code; Info answers "scripted" and height 7; Query returns its data.
inline types::Response Answer(const types::Request& req) {
  types::Response res;
  std::visit(
      [&](const auto& w) {
        using W = std::remove_cvref_t<decltype(w)>;
        if constexpr (std::is_same_v<W, types::Request_Echo>) {
          res = types::ToResponseEcho(w.Echo ? w.Echo->Message : "");
        } else if constexpr (std::is_same_v<W, types::Request_Flush>) {
          res.value = types::Response_Flush{types::ResponseFlush{}};
        } else if constexpr (std::is_same_v<W, types::Request_Info>) {
          types::ResponseInfo info;
          info.Data = "scripted";
          info.LastBlockHeight = 7;
          res = types::ToResponseInfo(info);
        } else if constexpr (std::is_same_v<W, types::Request_CheckTx>) {
          types::ResponseCheckTx r;
          if (w.CheckTx && w.CheckTx->Tx && !w.CheckTx->Tx->empty()) r.Code = (*w.CheckTx->Tx)[0];
          res = types::ToResponseCheckTx(r);
        } else if constexpr (std::is_same_v<W, types::Request_DeliverTx>) {
          types::ResponseDeliverTx r;
          if (w.DeliverTx && w.DeliverTx->Tx && !w.DeliverTx->Tx->empty()) r.Code = (*w.DeliverTx->Tx)[0];
          res = types::ToResponseDeliverTx(r);
        } else if constexpr (std::is_same_v<W, types::Request_Query>) {
          types::ResponseQuery r;
          if (w.Query) r.Value = w.Query->Data;
          res = types::ToResponseQuery(r);
        } else if constexpr (std::is_same_v<W, types::Request_SetOption>) {
          res = types::ToResponseSetOption({});
        } else if constexpr (std::is_same_v<W, types::Request_InitChain>) {
          res = types::ToResponseInitChain({});
        } else if constexpr (std::is_same_v<W, types::Request_BeginBlock>) {
          res = types::ToResponseBeginBlock({});
        } else if constexpr (std::is_same_v<W, types::Request_EndBlock>) {
          res = types::ToResponseEndBlock({});
        } else if constexpr (std::is_same_v<W, types::Request_Commit>) {
          types::ResponseCommit r;
          r.Data = std::vector<uint8_t>{0xAB};
          res = types::ToResponseCommit(r);
        }
      },
      static_cast<const types::RequestValue::Base&>(req.value));
  return res;
}

// An application on the other end of one connection, driven by a script.
// The script sees each request read and writes whatever frames it likes;
// it returns false to stop reading (the connection stays open until the
// application is destroyed). `on_accept` runs once the connection is there.
class ScriptedApp {
 public:
  using Script = std::function<bool(const types::Request&, net::Conn&)>;

  ScriptedApp(std::unique_ptr<Listener> l, Script script, std::function<void(net::Conn&)> on_accept = nullptr)
      : listener_(std::move(l)), script_(std::move(script)), on_accept_(std::move(on_accept)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedApp() {
    listener_->Close();
    {
      std::lock_guard<std::mutex> lk(mu_);
      closing_ = true;
      if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
      cv_.notify_all();
    }
    thread_.join();
  }

  const std::string& Addr() const { return listener_->Addr(); }

  // Answers every request as Answer does.
  static bool AnswerAll(const types::Request& req, net::Conn& conn) {
    Write(conn, Answer(req));
    return true;
  }
  static void Write(net::Conn& conn, const types::Response& res) {
    types::ConnWriter w(conn);
    (void)types::WriteMessage(res, w);
  }

  // Requests read so far.
  size_t Seen() const {
    std::lock_guard<std::mutex> lk(mu_);
    return seen_;
  }
  void WaitSeen(size_t n) const {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return seen_ >= n; });
  }

 private:
  void Serve() {
    net::Conn conn = listener_->Accept();
    if (!conn.IsOpen()) return;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (closing_) return;
      conn_fd_ = conn.Fd();
    }
    if (on_accept_) on_accept_(conn);
    types::ConnReader cr(conn);
    types::BufferedReader r(cr);
    bool reading = true;
    while (reading) {
      types::Request req;
      if (types::ReadMessage(r, req)) break;
      {
        std::lock_guard<std::mutex> lk(mu_);
        ++seen_;
        cv_.notify_all();
      }
      reading = script_(req, conn);
    }
    // Keep the connection open until the test ends.
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return closing_; });
    conn_fd_ = -1;
  }

  std::unique_ptr<Listener> listener_;
  Script script_;
  std::function<void(net::Conn&)> on_accept_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closing_ = false;
  int conn_fd_ = -1;
  size_t seen_ = 0;
  std::thread thread_;
};

}  // namespace zyx::abci::client::testutil
