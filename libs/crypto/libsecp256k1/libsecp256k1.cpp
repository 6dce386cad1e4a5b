/*
 * Opens libsecp256k1 at first use and fills its function table once; the function-local static
 * makes concurrent first callers wait for it. Both accessors read that one result.
 */
#include "libs/crypto/libsecp256k1/libsecp256k1.h"

#include "libs/dynlib/dynlib.h"

namespace zyx::crypto::libsecp256k1 {

namespace {

struct Loaded {
  LibSecp256k1Api api;
  std::string error;
};

const Loaded& Load() {
  static const Loaded* loaded = [] {
    auto* l = new Loaded();                    // lives for the process: bound functions stay valid
    dynlib::Library lib("libsecp256k1.so.1");  // never closed
#define ZYX_LIBSECP256K1_BIND(name) lib.Bind(#name, &l->api.name);
    ZYX_LIBSECP256K1_FUNCTIONS(ZYX_LIBSECP256K1_BIND)
#undef ZYX_LIBSECP256K1_BIND
    l->error = lib.Error();
    return l;
  }();
  return *loaded;
}

}  // namespace

const LibSecp256k1Api& LibSecp256k1() {
  const Loaded& l = Load();
  // The error is kept, so a failed load is not retried by later calls.
  if (!l.error.empty()) dynlib::ExitUnloadable(l.error);
  return l.api;
}

const std::string& LibSecp256k1Error() { return Load().error; }

}  // namespace zyx::crypto::libsecp256k1
