#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <limits>
#include <list>
#include <mutex>
#include <thread>

#include "core/consensus/vestragraph/rpc/lib/server/listener_impl.h"
#include "libs/format/format.h"
#include "libs/strings/ascii.h"

namespace zyx::vestragraph::rpc::lib::server {

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or `deadline` passes (timed_out).
bool PollUntil(int fd, short events, Clock::time_point deadline, beast::error_code& ec) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ec = asio::error::timed_out;
      return false;
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ec = beast::error_code(errno, beast::system_category());
      return false;
    }
    if (r > 0) return true;
  }
}

// A blocking stream over a socket whose every operation ends at a deadline.
class FdStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  void SetDeadline(Clock::time_point d) { deadline_ = d; }

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
    ec = {};
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      // Right after an answer the peer has rarely sent its next request
      // yet, so wait first there; otherwise try the read and wait only
      // when it would block.
      if (wrote_) {
        wrote_ = false;
        if (!Wait(POLLIN, ec)) return 0;
      } else if (Expired(ec)) {
        return 0;
      }
      ssize_t n;
      while (true) {
        n = ::recv(fd_, b.data(), b.size(), MSG_DONTWAIT);
        if (n >= 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (!Wait(POLLIN, ec)) return 0;
      }
      if (n < 0) {
        ec = beast::error_code(errno, beast::system_category());
        return 0;
      }
      if (n == 0) {
        ec = asio::error::eof;
        return 0;
      }
      return static_cast<size_t>(n);
    }
    return 0;
  }
  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers) {
    beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers, beast::error_code& ec) {
    ec = {};
    // One gathered send for the header and the body.
    iovec iov[16];
    int n_iov = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && n_iov < 16; ++it) {
      asio::const_buffer b = *it;
      if (b.size() == 0) continue;
      iov[n_iov].iov_base = const_cast<void*>(b.data());
      iov[n_iov].iov_len = b.size();
      ++n_iov;
    }
    if (n_iov == 0) return 0;
    if (Expired(ec)) return 0;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(n_iov);
    ssize_t n;
    while (true) {
      n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) break;
      if (!Wait(POLLOUT, ec)) return 0;
    }
    if (n < 0) {
      ec = beast::error_code(errno, beast::system_category());
      return 0;
    }
    wrote_ = true;
    return static_cast<size_t>(n);
  }
  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers) {
    beast::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  bool Wait(short events, beast::error_code& ec) { return PollUntil(fd_, events, deadline_, ec); }
  // The deadline holds even when the socket never makes us wait.
  bool Expired(beast::error_code& ec) const {
    if (deadline_ == Clock::time_point::max() || Clock::now() < deadline_) return false;
    ec = asio::error::timed_out;
    return true;
  }
  int fd_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool wrote_ = false;  // the last operation sent data
};

class BufferedWriter : public ResponseWriter {
 public:
  explicit BufferedWriter(std::function<std::optional<Hijacked>()> hijack) : hijack_(std::move(hijack)) {}
  std::optional<Hijacked> Hijack() override {
    if (!hijack_ || hijacked) return std::nullopt;
    auto h = hijack_();
    hijacked = h.has_value();
    return h;
  }
  bool hijacked = false;
  int status = -1;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<std::pair<std::string, std::string>>& Header() override { return headers; }
  void WriteHeader(int s) override {
    if (status == -1) status = s;
  }
  errors::Error Write(std::string_view b) override {
    if (status == -1) status = 200;
    body.append(b);
    return {};
  }

 private:
  std::function<std::optional<Hijacked>()> hijack_;
};

// The session still owns the socket (and the TLS state) and closes it once
// the handler returns.
template <class Stream>
std::function<std::optional<ResponseWriter::Hijacked>()> HijackOf(Stream&, beast::flat_buffer&) {
  return nullptr;
}
template <>
std::function<std::optional<ResponseWriter::Hijacked>()> HijackOf(FdStream& stream, beast::flat_buffer& buffer) {
  return [&stream, &buffer]() -> std::optional<ResponseWriter::Hijacked> {
    ResponseWriter::Hijacked h;
    h.conn = websocket::NewFdConn(stream.fd(), false);
    const auto data = buffer.data();
    h.buffered.assign(static_cast<const char*>(data.data()), data.size());
    buffer.consume(buffer.size());
    return h;
  };
}

std::string PathUnescape(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && strings::HexDigitValue(in[i + 1]) >= 0 && strings::HexDigitValue(in[i + 2]) >= 0) {
      out += static_cast<char>(strings::HexDigitValue(in[i + 1]) * 16 + strings::HexDigitValue(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

struct Session {
  std::mutex mu;
  int fd = -1;
  std::atomic<bool> done{false};
  std::thread thread;

  void Shutdown() {
    std::lock_guard lock(mu);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
};

template <class Stream>
void SendSimple(Stream& stream, http::status status, std::string body) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::connection, "close");
  res.body() = std::move(body);
  res.prepare_payload();
  beast::error_code ec;
  http::write(stream, res, ec);
}

template <class Stream>
void Serve(Stream& stream, const std::string& remote, const Handler& handler, const Config& config) {
  beast::flat_buffer buffer;
  while (true) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(config.MaxHeaderBytes > 0 ? static_cast<uint32_t>(config.MaxHeaderBytes) : 1u << 20);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    stream.SetDeadline(config.ReadTimeout.count() > 0 ? Clock::now() + config.ReadTimeout : Clock::time_point::max());
    beast::error_code ec;
    http::read_header(stream, buffer, parser, ec);
    if (ec == http::error::header_limit) {
      SendSimple(stream, http::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
      return;
    }
    if (ec) {
      if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::timed_out &&
          buffer.size() > 0) {
        SendSimple(stream, http::status::bad_request, "400 Bad Request");
      }
      return;
    }
    auto& msg = parser.get();
    types::HTTPRequest req;
    req.Method = std::string(msg.method_string());
    req.Target = std::string(msg.target());
    std::string_view target(msg.target().data(), msg.target().size());
    const size_t q = target.find('?');
    req.Path = PathUnescape(target.substr(0, q));
    if (q != std::string_view::npos) req.RawQuery = std::string(target.substr(q + 1));
    for (const auto& f : msg) req.Headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req.Host = std::string(msg[http::field::host]);
    req.RemoteAddr = remote;
    bool body_broken = false;
    req.BodySource = [&](int64_t limit) -> errors::Result<std::string> {
      if (parser.is_done()) {
        if (limit >= 0 && msg.body().size() > static_cast<uint64_t>(limit)) return errors::Error::New("http: request body too large");
        return msg.body();
      }
      if (limit >= 0 && parser.content_length() && *parser.content_length() > static_cast<uint64_t>(limit)) {
        body_broken = true;
        return errors::Error::New("http: request body too large");
      }
      while (!parser.is_done()) {
        beast::error_code rec;
        http::read_some(stream, buffer, parser, rec);
        if (rec) {
          body_broken = true;
          return errors::Error::New(rec == http::error::partial_message ? "unexpected EOF" : rec.message());
        }
        if (limit >= 0 && msg.body().size() > static_cast<uint64_t>(limit)) {
          body_broken = true;
          return errors::Error::New("http: request body too large");
        }
      }
      return msg.body();
    };

    BufferedWriter w(HijackOf(stream, buffer));
    try {
      handler(w, req);
    } catch (...) {
      return;  // an answer that cannot be made: abandon the connection
    }
    if (w.hijacked) return;
    const bool keep = msg.keep_alive() && !body_broken && parser.is_done();
    http::response<http::string_body> res{static_cast<http::status>(w.status == -1 ? 200 : w.status), msg.version()};
    for (auto& [k, v] : w.headers) res.insert(k, v);
    if (res.find(http::field::date) == res.end()) {
      char date[64];
      std::time_t now = std::time(nullptr);
      std::tm tm{};
      gmtime_r(&now, &tm);
      std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
      res.set(http::field::date, date);
    }
    res.body() = std::move(w.body);
    res.keep_alive(keep);
    res.prepare_payload();
    stream.SetDeadline(config.WriteTimeout.count() > 0 ? Clock::now() + config.WriteTimeout : Clock::time_point::max());
    http::write(stream, res, ec);
    if (ec || !keep) return;
  }
}


// TLS over a non-blocking socket, every operation bounded by the deadline.
class TlsStream {
 public:
  TlsStream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  int fd() const { return fd_; }
  SSL* ssl() const { return ssl_; }
  ~TlsStream() { SSL_free(ssl_); }
  void SetDeadline(Clock::time_point d) { deadline_ = d; }

  bool Handshake() {
    while (true) {
      int r = SSL_accept(ssl_);
      if (r == 1) return true;
      beast::error_code ec;
      if (!Retry(SSL_get_error(ssl_, r), ec)) return false;
    }
  }

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
    ec = {};
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      while (true) {
        size_t n = 0;
        int r = SSL_read_ex(ssl_, b.data(), b.size(), &n);
        if (r == 1) return n;
        int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_ZERO_RETURN) {
          ec = asio::error::eof;
          return 0;
        }
        if (!Retry(e, ec)) return 0;
      }
    }
    return 0;
  }
  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers) {
    beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers, beast::error_code& ec) {
    ec = {};
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::const_buffer b = *it;
      if (b.size() == 0) continue;
      while (true) {
        size_t n = 0;
        int r = SSL_write_ex(ssl_, b.data(), b.size(), &n);
        if (r == 1) return n;
        if (!Retry(SSL_get_error(ssl_, r), ec)) return 0;
      }
    }
    return 0;
  }
  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers) {
    beast::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  bool Retry(int ssl_error, beast::error_code& ec) {
    short events;
    if (ssl_error == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (ssl_error == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else {
      ERR_clear_error();
      ec = asio::error::connection_reset;
      return false;
    }
    return PollUntil(fd_, events, deadline_, ec);
  }
  int fd_;
  SSL* ssl_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

// A TLS connection handed over to another protocol. Reading and writing
// run on two threads: each OpenSSL call is made under one lock, and the
// waits for the socket happen outside it (the socket is non-blocking).
class TlsConn : public websocket::NetConn {
 public:
  TlsConn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  errors::Result<size_t> ReadSome(char* p, size_t n, websocket::Clock::time_point deadline) override {
    while (true) {
      int ssl_error;
      {
        std::lock_guard lock(mu_);
        if (shut_) return errors::Error::New("use of closed network connection");
        size_t got = 0;
        const int r = SSL_read_ex(ssl_, p, n, &got);
        if (r == 1) return got;
        ssl_error = SSL_get_error(ssl_, r);
        if (ssl_error == SSL_ERROR_ZERO_RETURN) return errors::ErrEOF();
      }
      if (auto err = Wait(ssl_error, deadline)) return err;
    }
  }

  errors::Error WriteAll(std::string_view data, websocket::Clock::time_point deadline) override {
    while (!data.empty()) {
      int ssl_error;
      {
        std::lock_guard lock(mu_);
        if (shut_) return errors::Error::New("use of closed network connection");
        size_t put = 0;
        const int r = SSL_write_ex(ssl_, data.data(), data.size(), &put);
        if (r == 1) {
          data.remove_prefix(put);
          continue;
        }
        ssl_error = SSL_get_error(ssl_, r);
      }
      if (auto err = Wait(ssl_error, deadline)) return err;
    }
    return {};
  }

  void Shutdown() override {
    {
      std::lock_guard lock(mu_);
      shut_ = true;
    }
    ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  errors::Error Wait(int ssl_error, websocket::Clock::time_point deadline) {
    short events;
    if (ssl_error == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (ssl_error == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else {
      ERR_clear_error();
      return errors::Error::New(ssl_error == SSL_ERROR_SYSCALL ? "tls: connection reset" : "tls: protocol failure");
    }
    beast::error_code ec;
    if (PollUntil(fd_, events, deadline, ec)) return {};
    if (ec == asio::error::timed_out) return websocket::ErrTimeout();
    return errors::Error::New(ec.message());
  }

  const int fd_;
  SSL* const ssl_;
  std::mutex mu_;
  bool shut_ = false;
};

template <>
std::function<std::optional<ResponseWriter::Hijacked>()> HijackOf(TlsStream& stream, beast::flat_buffer& buffer) {
  return [&stream, &buffer]() -> std::optional<ResponseWriter::Hijacked> {
    ResponseWriter::Hijacked h;
    h.conn = std::make_unique<TlsConn>(stream.fd(), stream.ssl());
    const auto data = buffer.data();
    h.buffered.assign(static_cast<const char*>(data.data()), data.size());
    buffer.consume(buffer.size());
    return h;
  };
}

using ConnServer = std::function<void(int fd, const std::string& remote, const Handler& chain)>;

errors::Error AcceptLoop(Listener& listener, const Handler& chain, const ConnServer& serve) {
  std::list<std::shared_ptr<Session>> sessions;
  errors::Error err;
  while (true) {
    auto a = listener.impl().Accept();
    for (auto it = sessions.begin(); it != sessions.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = sessions.erase(it);
      } else {
        ++it;
      }
    }
    if (a.err) {
      err = a.err;
      break;
    }
    auto s = std::make_shared<Session>();
    s->fd = a.value.fd;
    s->thread = std::thread([s, conn = a.value, &chain, &serve] {
      // A peer that goes away must not end the process: OpenSSL writes to
      // the socket with plain write() (alerts, session tickets, records), so
      // SIGPIPE stays blocked on this thread and on the threads it starts
      // (a websocket's read loop); the write fails with EPIPE instead.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      serve(conn.fd, conn.remote, chain);
      {
        std::lock_guard lock(s->mu);
        ::close(s->fd);
        s->fd = -1;
      }
      if (conn.release) conn.release();
      s->done = true;
    });
    sessions.push_back(std::move(s));
  }
  for (auto& s : sessions) s->Shutdown();
  for (auto& s : sessions) s->thread.join();
  return err;
}

std::string OpenSSLError() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace

errors::Error StartHTTPServer(Listener& listener, Handler handler, const log::Logger& logger, const Config& config) {
  logger.Info(format::Sprintf("Starting RPC HTTP server on %s", listener.Addr()));
  Handler chain = RecoverAndLogHandler(MaxBytesHandler(std::move(handler), config.MaxBodyBytes), logger);
  errors::Error err = AcceptLoop(listener, chain, [&config](int fd, const std::string& remote, const Handler& h) {
    FdStream stream(fd);
    Serve(stream, remote, h, config);
  });
  logger.Info("RPC HTTP server stopped", {"err", err});
  return err;
}

errors::Error StartHTTPAndTLSServer(Listener& listener, Handler handler, const std::string& cert_file,
                                    const std::string& key_file, const log::Logger& logger, const Config& config) {
  logger.Info(format::Sprintf("Starting RPC HTTPS server on %s (cert: %q, key: %q)", listener.Addr(), cert_file,
                              key_file));
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  errors::Error err;
  if (!ctx) {
    err = errors::Error::New("tls: " + OpenSSLError());
  } else if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
             SSL_CTX_use_certificate_chain_file(ctx.get(), cert_file.c_str()) != 1) {
    err = format::Errorf("tls: failed to load certificate %q: %s", cert_file, OpenSSLError());
  } else if (SSL_CTX_use_PrivateKey_file(ctx.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
             SSL_CTX_check_private_key(ctx.get()) != 1) {
    err = format::Errorf("tls: failed to load key %q: %s", key_file, OpenSSLError());
  }
  if (!err) {
    Handler chain = RecoverAndLogHandler(MaxBytesHandler(std::move(handler), config.MaxBodyBytes), logger);
    SSL_CTX* raw = ctx.get();
    err = AcceptLoop(listener, chain, [&config, raw](int fd, const std::string& remote, const Handler& h) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      SSL* ssl = SSL_new(raw);
      if (ssl == nullptr) return;
      SSL_set_fd(ssl, fd);
      TlsStream stream(fd, ssl);
      stream.SetDeadline(config.ReadTimeout.count() > 0 ? Clock::now() + config.ReadTimeout
                                                        : Clock::time_point::max());
      if (!stream.Handshake()) return;
      Serve(stream, remote, h, config);
    });
  }
  logger.Error("RPC HTTPS server stopped", {"err", err});
  return err;
}

}  // namespace zyx::vestragraph::rpc::lib::server
