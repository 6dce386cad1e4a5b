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
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <ctime>
#include <limits>
#include <list>
#include <mutex>
#include <thread>

#include "core/consensus/vestragraph/rpc/lib/server/listener_impl.h"
#include "core/consensus/vestragraph/rpc/lib/server/streams.h"
#include "libs/format/format.h"
#include "libs/strings/ascii.h"

namespace zyx::vestragraph::rpc::lib::server {

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using detail::FdStream;
using detail::TlsStream;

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
    stream.ClearReceiveTimeout();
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
    if (in[i] == '%' && i + 2 < in.size() && strings::HexDigitValue(in[i + 1]) >= 0 &&
        strings::HexDigitValue(in[i + 2]) >= 0) {
      out += static_cast<char>(strings::HexDigitValue(in[i + 1]) * 16 + strings::HexDigitValue(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// The Date header of an answer made now, formatted once a second on each
// connection thread (gmtime_r takes the C library's time-zone lock).
const std::string& DateText() {
  thread_local std::time_t formatted_at = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != formatted_at) {
    char date[64];
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text = date;
    formatted_at = now;
  }
  return text;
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
    parser.header_limit(
        static_cast<uint32_t>(config.MaxHeaderBytes > 0 ? config.MaxHeaderBytes : kDefaultMaxHeaderBytes));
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
        if (limit >= 0 && msg.body().size() > static_cast<uint64_t>(limit))
          return errors::Error::New("http: request body too large");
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
    if (res.find(http::field::date) == res.end()) res.set(http::field::date, DateText());
    res.body() = std::move(w.body);
    res.keep_alive(keep);
    res.prepare_payload();
    stream.SetDeadline(config.WriteTimeout.count() > 0 ? Clock::now() + config.WriteTimeout : Clock::time_point::max());
    if (msg.method() == http::verb::head) {
      // The answer to HEAD is the status and the headers of the answer to
      // GET (its Content-Length included) and never a body: bytes after the
      // headers would be read as the start of the next answer.
      http::response_serializer<http::string_body> sr{res};
      http::write_header(stream, sr, ec);
    } else {
      http::write(stream, res, ec);
    }
    if (ec || !keep) return;
  }
}

template <>
std::function<std::optional<ResponseWriter::Hijacked>()> HijackOf(TlsStream& stream, beast::flat_buffer& buffer) {
  return [&stream, &buffer]() -> std::optional<ResponseWriter::Hijacked> {
    ResponseWriter::Hijacked h;
    h.conn = websocket::NewTlsConn(stream.fd(), stream.ssl());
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
    FdStream stream(fd, config.ReadTimeout);
    Serve(stream, remote, h, config);
  });
  logger.Info("RPC HTTP server stopped", {"err", err});
  return err;
}

errors::Error StartHTTPAndTLSServer(Listener& listener, Handler handler, const std::string& cert_file,
                                    const std::string& key_file, const log::Logger& logger, const Config& config) {
  logger.Info(
      format::Sprintf("Starting RPC HTTPS server on %s (cert: %q, key: %q)", listener.Addr(), cert_file, key_file));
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
      stream.SetDeadline(config.ReadTimeout.count() > 0 ? Clock::now() + config.ReadTimeout : Clock::time_point::max());
      if (!stream.Handshake()) return;
      Serve(stream, remote, h, config);
    });
  }
  logger.Error("RPC HTTPS server stopped", {"err", err});
  return err;
}

}  // namespace zyx::vestragraph::rpc::lib::server
