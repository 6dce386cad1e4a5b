// The GLib, GIO and libsecret functions the Secret Service and KWallet
// stores and the session-bus probe call, bound from libsecret (which brings
// the others) opened at run time on first use: linked, the dozen libraries
// behind it were loaded, relocated and initialised by every process, though
// only a keyring on the session bus calls them. Internal to the keyring.
#pragma once

#include <libsecret/secret.h>

#include <string>

namespace zyx::keyring::internal {

// clang-format off
#define ZYX_KEYRING_GLIB_FUNCTIONS(X)                                                                  \
  X(g_error_free) X(g_clear_error) X(g_strcmp0) X(g_str_hash) X(g_str_equal)                           \
  X(g_hash_table_new) X(g_hash_table_insert) X(g_hash_table_lookup) X(g_hash_table_unref)              \
  X(g_list_free_full) X(g_object_unref) X(g_free)                                                      \
  X(g_variant_new) X(g_variant_get) X(g_variant_unref) X(g_variant_iter_next) X(g_variant_iter_free)   \
  X(g_variant_new_fixed_array) X(g_variant_get_fixed_array) X(g_variant_get_child_value)              \
  X(g_cancellable_new) X(g_cancellable_cancel)                                                         \
  X(g_dbus_connection_new_for_address_sync) X(g_dbus_connection_call_sync)                             \
  X(g_dbus_connection_set_exit_on_close) X(g_dbus_connection_close_sync) X(g_dbus_proxy_get_connection) \
  X(g_dbus_error_get_remote_error) X(g_dbus_error_strip_remote_error)                                  \
  X(secret_service_get_type) X(secret_service_open_sync) X(secret_service_lookup_sync)                 \
  X(secret_service_store_sync) X(secret_service_clear_sync) X(secret_service_search_sync)              \
  X(secret_value_new) X(secret_value_get) X(secret_value_unref) X(secret_item_get_attributes)
// clang-format on

// Each function under its own name, null until bound.
struct GLibApi {
#define ZYX_KEYRING_GLIB_MEMBER(name) decltype(&::name) name = nullptr;
  ZYX_KEYRING_GLIB_FUNCTIONS(ZYX_KEYRING_GLIB_MEMBER)
#undef ZYX_KEYRING_GLIB_MEMBER
  // Empty when every function is bound; else why not ("cannot load
  // libsecret-1.so.0: ..."), and no member may be called.
  std::string error;
};

// Opened and bound once, never closed.
const GLibApi& GLib();

}  // namespace zyx::keyring::internal
