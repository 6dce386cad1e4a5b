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

#include "core/consensus/vestragraph/rpc/lib/server/event_loops.h"
#include "core/consensus/vestragraph/rpc/lib/server/exchange.h"
#include "core/consensus/vestragraph/rpc/lib/server/listener_impl.h"
#include "core/consensus/vestragraph/rpc/lib/server/streams.h"
#include "core/consensus/vestragraph/rpc/lib/server/websocket/libssl.h"
#include "libs/format/format.h"
#include "libs/strings/ascii.h"

namespace zyx::vestragraph::rpc::lib::server {

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using detail::BufferedWriter;
using detail::TlsStream;

// The session still owns the socket (and the TLS state) and closes it once
// the handler returns.
template <class Stream>
std::function<std::optional<ResponseWriter::Hijacked>()> HijackOf(Stream&, beast::flat_buffer&) {
  return nullptr;
}
// A TLS connection's thread: the accept loop shuts its socket down when
// the server stops.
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
void Serve(Stream& stream, const std::string& remote, const Handler& handler, const Config& config) {
  beast::flat_buffer buffer;
  std::optional<detail::RequestParser> parser;
  while (true) {
    detail::ResetParser(parser, config);
    stream.SetDeadline(config.ReadTimeout.count() > 0 ? Clock::now() + config.ReadTimeout : Clock::time_point::max());
    beast::error_code ec;
    http::read_header(stream, buffer, *parser, ec);
    if (ec == http::error::header_limit) {
      detail::SendSimple(stream, http::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
      return;
    }
    if (ec) {
      if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::timed_out &&
          buffer.size() > 0) {
        detail::SendSimple(stream, http::status::bad_request, "400 Bad Request");
      }
      return;
    }
    auto& msg = parser->get();
    types::HTTPRequest req = detail::RequestOf(msg, remote);
    bool body_broken = false;
    detail::BodyReader<Stream> body{stream, buffer, *parser, body_broken};
    req.BodySource = [&body](int64_t limit) { return body.Read(limit); };
    BufferedWriter w(HijackOf(stream, buffer));
    try {
      handler(w, req);
    } catch (...) {
      return;  // an answer that cannot be made: abandon the connection
    }
    if (w.hijacked) return;
    const bool keep = msg.keep_alive() && !body_broken && parser->is_done();
    if (!detail::WriteAnswer(stream, msg, w, keep, config)) return;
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
  unsigned long e = websocket::LibSsl().ERR_get_error();
  websocket::LibSsl().ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  websocket::LibSsl().ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace

errors::Error StartHTTPServer(Listener& listener, Handler handler, const log::Logger& logger, const Config& config) {
  logger.Info(format::Sprintf("Starting RPC HTTP server on %s", listener.Addr()));
  Handler chain = RecoverAndLogHandler(MaxBytesHandler(std::move(handler), config.MaxBodyBytes), logger);
  errors::Error err = detail::ServeOnLoops(listener, chain, config);
  logger.Info("RPC HTTP server stopped", {"err", err});
  return err;
}

errors::Error StartHTTPAndTLSServer(Listener& listener, Handler handler, const std::string& cert_file,
                                    const std::string& key_file, const log::Logger& logger, const Config& config) {
  logger.Info(
      format::Sprintf("Starting RPC HTTPS server on %s (cert: %q, key: %q)", listener.Addr(), cert_file, key_file));
  const websocket::LibSslApi& ssl = websocket::LibSsl();
  if (!ssl.error.empty()) {
    errors::Error err = errors::Error::New("tls: " + ssl.error);
    logger.Error("RPC HTTPS server stopped", {"err", err});
    return err;
  }
  std::unique_ptr<SSL_CTX, decltype(ssl.SSL_CTX_free)> ctx(ssl.SSL_CTX_new(ssl.TLS_server_method()), ssl.SSL_CTX_free);
  errors::Error err;
  if (!ctx) {
    err = errors::Error::New("tls: " + OpenSSLError());
  } else if (ssl.SSL_CTX_ctrl(ctx.get(), SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) != 1 ||
             ssl.SSL_CTX_use_certificate_chain_file(ctx.get(), cert_file.c_str()) != 1) {
    err = format::Errorf("tls: failed to load certificate %q: %s", cert_file, OpenSSLError());
  } else if (ssl.SSL_CTX_use_PrivateKey_file(ctx.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
             ssl.SSL_CTX_check_private_key(ctx.get()) != 1) {
    err = format::Errorf("tls: failed to load key %q: %s", key_file, OpenSSLError());
  }
  if (!err) {
    Handler chain = RecoverAndLogHandler(MaxBytesHandler(std::move(handler), config.MaxBodyBytes), logger);
    SSL_CTX* raw = ctx.get();
    err = AcceptLoop(listener, chain, [&config, &ssl, raw](int fd, const std::string& remote, const Handler& h) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      SSL* session = ssl.SSL_new(raw);
      if (session == nullptr) return;
      ssl.SSL_set_fd(session, fd);
      TlsStream stream(fd, session);
      stream.SetDeadline(config.ReadTimeout.count() > 0 ? Clock::now() + config.ReadTimeout : Clock::time_point::max());
      if (!stream.Handshake()) return;
      Serve(stream, remote, h, config);
    });
  }
  logger.Error("RPC HTTPS server stopped", {"err", err});
  return err;
}

}  // namespace zyx::vestragraph::rpc::lib::server
