// libssl, opened by the first TLS connection (a wss:// dial, an HTTPS
// server) rather than linked: every other run of a program loaded it, bound
// its 600-odd symbols and ran its initialisers for nothing. The few
// libcrypto calls of the TLS code (its error queue, certificate checks) are
// bound here too, through libssl, which brings libcrypto. Only the TLS code
// includes this header (it brings OpenSSL's).
//
//   const auto& ssl = websocket::LibSsl();
//   if (!ssl.error.empty()) return errors::Error::New("tls: " + ssl.error);
//   SSL_CTX* ctx = ssl.SSL_CTX_new(ssl.TLS_client_method());
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string>

namespace zyx::vestragraph::rpc::lib::server::websocket {

// clang-format off
#define ZYX_LIBSSL_FUNCTIONS(X)                                                                     \
  X(TLS_client_method) X(TLS_server_method) X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_ctrl)          \
  X(SSL_CTX_set_verify) X(SSL_CTX_set_default_verify_paths) X(SSL_CTX_load_verify_locations)       \
  X(SSL_CTX_use_certificate_chain_file) X(SSL_CTX_use_PrivateKey_file) X(SSL_CTX_check_private_key) \
  X(SSL_new) X(SSL_free) X(SSL_ctrl) X(SSL_set_fd) X(SSL_get0_param) X(SSL_accept) X(SSL_connect)   \
  X(SSL_read_ex) X(SSL_write_ex) X(SSL_get_error) X(SSL_get_verify_result)                          \
  X(ERR_get_error) X(ERR_clear_error) X(ERR_error_string_n) X(X509_verify_cert_error_string)       \
  X(X509_VERIFY_PARAM_set1_host) X(X509_VERIFY_PARAM_set1_ip_asc)
// clang-format on

struct LibSslApi {
#define ZYX_LIBSSL_MEMBER(name) decltype(&::name) name = nullptr;
  ZYX_LIBSSL_FUNCTIONS(ZYX_LIBSSL_MEMBER)
#undef ZYX_LIBSSL_MEMBER
  // Why it could not be opened ("cannot load libssl.so.3: ..."); empty when
  // every function above is bound.
  std::string error;
};

// Opened by the first call, from any thread; never closed.
const LibSslApi& LibSsl();

}  // namespace zyx::vestragraph::rpc::lib::server::websocket
