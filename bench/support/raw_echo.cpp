/*
 * Two HTTP servers give the same fixed answer through different threading models.
 * ThreadPerConnEcho accepts in one detached thread and hands each socket to a thread of its own,
 * which loops over blocking reads and writes. EventLoopEcho shares one io_context among its
 * workers, where each completion handler starts the next step of its connection. The detached
 * threads use the Impl through its pointer, so the owning object must outlive them.
 */
#include "bench/support/raw_echo.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "bench/support/http_load.h"

namespace zyx::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// The fixed answer both anchors send to a request.
http::response<http::string_body> EchoResponse(const http::request<http::string_body>& req) {
  http::response<http::string_body> res{http::status::ok, req.version()};
  res.set(http::field::content_type, "application/json");
  res.body() = kEchoAnswer;
  res.keep_alive(req.keep_alive());
  // Sets Content-Length from the body, so it must follow the body's assignment.
  res.prepare_payload();
  return res;
}

}  // namespace

struct ThreadPerConnEcho::Impl {
  Impl() {
    thread = std::thread([this] {
      // Pinned before any connection thread starts, since those inherit the affinity.
      PinServer();
      while (true) {
        asio::ip::tcp::socket sock(io);
        beast::error_code ec;
        acceptor.accept(sock, ec);
        if (ec) return;
        sock.set_option(asio::ip::tcp::no_delay(true), ec);
        // The thread owns the socket, which closes when Serve returns.
        std::thread([s = std::move(sock)]() mutable { Serve(s); }).detach();
      }
    });
    thread.detach();
  }

  static void Serve(asio::ip::tcp::socket& s) {
    // Kept across requests, because a read may already take in bytes of the next one.
    beast::flat_buffer buf;
    while (true) {
      http::request<http::string_body> req;
      beast::error_code ec;
      http::read(s, buf, req, ec);
      if (ec) return;
      http::response<http::string_body> res = EchoResponse(req);
      http::write(s, res, ec);
      if (ec) return;
    }
  }

  asio::io_context io;
  // Needs io, which must be declared first. Port 0 lets the kernel choose, and Port reads the
  // choice back.
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread;
};

ThreadPerConnEcho::ThreadPerConnEcho() : impl_(std::make_unique<Impl>()) {}
ThreadPerConnEcho::~ThreadPerConnEcho() = default;
uint16_t ThreadPerConnEcho::Port() const { return impl_->acceptor.local_endpoint().port(); }
std::string ThreadPerConnEcho::Addr() const { return "127.0.0.1:" + std::to_string(Port()); }

struct EventLoopEcho::Impl {
  explicit Impl(int workers) {
    // Must come before the workers start: run returns at once when the context has no work.
    Accept();
    for (int i = 0; i < workers; ++i) {
      std::thread([this] {
        PinServer();
        io.run();
      }).detach();
    }
  }

  // Each pending operation's handler holds a shared pointer, so the connection lives until no
  // operation follows and then closes its socket. Reads and writes alternate, so two workers do
  // not touch one connection at once.
  struct Conn : std::enable_shared_from_this<Conn> {
    explicit Conn(asio::ip::tcp::socket s) : sock(std::move(s)) {}
    asio::ip::tcp::socket sock;
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    http::response<http::string_body> res;

    void Read() {
      // A fresh message keeps fields of the previous request out of this one.
      req = {};
      http::async_read(sock, buf, req, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (!ec) self->Answer();
      });
    }
    void Answer() {
      // A member, not a local, because async_write uses it until the handler runs.
      res = EchoResponse(req);
      http::async_write(sock, res, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (!ec && self->res.keep_alive()) self->Read();
      });
    }
  };

  void Accept() {
    acceptor.async_accept([this](beast::error_code ec, asio::ip::tcp::socket s) {
      if (ec) return;
      s.set_option(asio::ip::tcp::no_delay(true), ec);
      std::make_shared<Conn>(std::move(s))->Read();
      // Each accept handles one connection, so the next must be queued here; an accept error ends
      // accepting.
      Accept();
    });
  }

  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
};

EventLoopEcho::EventLoopEcho(int workers) : impl_(std::make_unique<Impl>(workers)) {}
EventLoopEcho::~EventLoopEcho() = default;
uint16_t EventLoopEcho::Port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace zyx::bench
