// Whether a D-Bus service is there to talk to, asked on a connection of
// our own to the address the environment names now (never GLib's
// process-wide bus, which would end the process when the bus goes away).
#include <gio/gio.h>

#include <chrono>

#include "libs/keyring/backends.h"
#include "libs/keyring/dbus_deadline.h"

namespace zyx::keyring::internal {
namespace {

constexpr int kProbeTimeoutMs = 5'000;

// True when the bus has the name or can start its owner.
bool NameReachable(GDBusConnection* conn, const char* name) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &err);
  if (!r) {
    g_clear_error(&err);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  if (owned) return true;
  r = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &err);
  if (!r) {
    g_clear_error(&err);
    return false;
  }
  bool found = false;
  GVariantIter* iter = nullptr;
  const char* n = nullptr;
  g_variant_get(r, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &n)) {
    if (g_strcmp0(n, name) == 0) found = true;
  }
  g_variant_iter_free(iter);
  g_variant_unref(r);
  return found;
}

}  // namespace

bool SessionBusHasName(const char* name) {
  std::string address = SessionBusAddress();
  if (address.empty()) return false;
  CancelAfter deadline{std::chrono::milliseconds(kProbeTimeoutMs)};
  GError* err = nullptr;
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(
          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, deadline.get(), &err);
  if (!conn) {
    g_clear_error(&err);
    return false;
  }
  g_dbus_connection_set_exit_on_close(conn, FALSE);
  bool reachable = NameReachable(conn, name);
  g_dbus_connection_close_sync(conn, nullptr, nullptr);
  g_object_unref(conn);
  return reachable;
}

}  // namespace zyx::keyring::internal
