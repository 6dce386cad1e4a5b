/*
 * Serves RPC over a listener, plain or with TLS, and blocks the calling thread until serving ends,
 * returning the error it ended with. Both entry points wrap the handler in the same two layers and
 * hand the chain to the same event loops. The TLS one first builds a context from the certificate
 * and key, and a failure there returns before any connection is served.
 */
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <utility>

#include "core/consensus/vestragraph/rpc/lib/server/event_loops.h"
#include "core/consensus/vestragraph/rpc/lib/server/websocket/libssl.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::rpc::lib::server {

namespace {

// Takes the oldest queued error and drops the rest, so that a later failure on this thread does
// not report a leftover.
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
  // The recover layer goes outermost, so that a throw from the body limit layer reaches it too.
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
  // Owned here while the loops borrow the raw pointer: it is freed only after ServeOnLoops has
  // returned.
  std::unique_ptr<SSL_CTX, decltype(ssl.SSL_CTX_free)> ctx(ssl.SSL_CTX_new(ssl.TLS_server_method()), ssl.SSL_CTX_free);
  errors::Error err;
  if (!ctx) {
    err = errors::Error::New("tls: " + OpenSSLError());
  } else if (ssl.SSL_CTX_ctrl(ctx.get(), SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) != 1 ||
             ssl.SSL_CTX_use_certificate_chain_file(ctx.get(), cert_file.c_str()) != 1) {
    err = format::Errorf("tls: failed to load certificate %q: %s", cert_file, OpenSSLError());
  } else if (ssl.SSL_CTX_use_PrivateKey_file(ctx.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
             ssl.SSL_CTX_check_private_key(ctx.get()) != 1) {
    // Also reached when the key loads but does not match the certificate, which therefore has to
    // be loaded first.
    err = format::Errorf("tls: failed to load key %q: %s", key_file, OpenSSLError());
  }
  if (!err) {
    // An idle kept-alive connection keeps no buffers of its own.
    ssl.SSL_CTX_ctrl(ctx.get(), SSL_CTRL_MODE, SSL_MODE_RELEASE_BUFFERS, nullptr);
    Handler chain = RecoverAndLogHandler(MaxBytesHandler(std::move(handler), config.MaxBodyBytes), logger);
    err = detail::ServeOnLoops(listener, chain, config, ctx.get());
  }
  logger.Error("RPC HTTPS server stopped", {"err", err});
  return err;
}

}  // namespace zyx::vestragraph::rpc::lib::server
