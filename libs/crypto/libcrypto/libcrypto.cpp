/*
 * Opens libcrypto at first use and fills one table of function pointers. Both accessors share the
 * single result of Load(): one ends the process on an error, the other returns its text.
 */
#include "libs/crypto/libcrypto/libcrypto.h"

#include "libs/dynlib/dynlib.h"

namespace zyx::crypto::libcrypto {

namespace {

struct Loaded {
  LibCryptoApi api;
  std::string error;
};

const Loaded& Load() {
  static const Loaded* loaded = [] {
    auto* l = new Loaded();                 // lives for the process: bound functions stay valid
    dynlib::Library lib("libcrypto.so.3");  // never closed
// One name serves as both the symbol looked up and the member filled, so the two cannot drift
// apart.
#define ZYX_LIBCRYPTO_BIND(name) lib.Bind(#name, &l->api.name);
    ZYX_LIBCRYPTO_FUNCTIONS(ZYX_LIBCRYPTO_BIND)
    ZYX_LIBCRYPTO_BIND(SHA256_Init)
    ZYX_LIBCRYPTO_BIND(SHA256_Update)
    ZYX_LIBCRYPTO_BIND(SHA256_Final)
#undef ZYX_LIBCRYPTO_BIND
    l->error = lib.Error();
    return l;
  }();
  return *loaded;
}

}  // namespace

const LibCryptoApi& LibCrypto() {
  const Loaded& l = Load();
  if (!l.error.empty()) dynlib::ExitUnloadable(l.error);
  return l.api;
}

const std::string& LibCryptoError() { return Load().error; }

}  // namespace zyx::crypto::libcrypto
