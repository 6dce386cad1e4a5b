/*
 * Binds the listed libssl functions into one table, built by the first caller while concurrent
 * callers wait, and keeps the loader's error beside them.
 */
#include "core/consensus/vestragraph/rpc/lib/server/websocket/libssl.h"

#include "libs/dynlib/dynlib.h"

namespace zyx::vestragraph::rpc::lib::server::websocket {

const LibSslApi& LibSsl() {
  static const LibSslApi api = [] {
    LibSslApi a;
    dynlib::Library lib("libssl.so.3");
#define ZYX_LIBSSL_BIND(name) lib.Bind(#name, &a.name);
    ZYX_LIBSSL_FUNCTIONS(ZYX_LIBSSL_BIND)
#undef ZYX_LIBSSL_BIND
    a.error = lib.Error();
    return a;
  }();
  return api;
}

}  // namespace zyx::vestragraph::rpc::lib::server::websocket
