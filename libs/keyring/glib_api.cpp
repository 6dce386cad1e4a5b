/*
 * Resolves the whole function table from one shared library inside a static initialiser, so
 * concurrent first callers wait for a single binding and later calls reuse it.
 */
#include "libs/keyring/glib_api.h"

#include "libs/dynlib/dynlib.h"

namespace zyx::keyring::internal {

const GLibApi& GLib() {
  static const GLibApi api = [] {
    GLibApi a;
    dynlib::Library lib("libsecret-1.so.0");
#define ZYX_KEYRING_GLIB_BIND(name) lib.Bind(#name, &a.name);
    ZYX_KEYRING_GLIB_FUNCTIONS(ZYX_KEYRING_GLIB_BIND)
#undef ZYX_KEYRING_GLIB_BIND
    a.error = lib.Error();
    return a;
  }();
  return api;
}

}  // namespace zyx::keyring::internal
