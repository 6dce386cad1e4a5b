// Whether a D-Bus service is there to talk to, asked on a connection of
// our own to the address the environment names now (never GLib's
// process-wide bus, which would end the process when the bus goes away).
#include <chrono>

#include "libs/keyring/backends.h"
#include "libs/keyring/dbus_deadline.h"
#include "libs/keyring/glib_api.h"

namespace zyx::keyring::internal {
namespace {

constexpr int kProbeTimeoutMs = 5'000;

// True when the bus has the name or can start its owner.
bool NameReachable(GDBusConnection* conn, const char* name) {
  GError* err = nullptr;
  GVariant* r = GLib().g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      GLib().g_variant_new("(s)", name), reinterpret_cast<const GVariantType*>("(b)"), G_DBUS_CALL_FLAGS_NONE,
      kProbeTimeoutMs, nullptr, &err);
  if (!r) {
    GLib().g_clear_error(&err);
    return false;
  }
  gboolean owned = FALSE;
  GLib().g_variant_get(r, "(b)", &owned);
  GLib().g_variant_unref(r);
  if (owned) return true;
  r = GLib().g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames", nullptr,
      reinterpret_cast<const GVariantType*>("(as)"), G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &err);
  if (!r) {
    GLib().g_clear_error(&err);
    return false;
  }
  bool found = false;
  GVariantIter* iter = nullptr;
  const char* n = nullptr;
  GLib().g_variant_get(r, "(as)", &iter);
  while (GLib().g_variant_iter_next(iter, "&s", &n)) {
    if (GLib().g_strcmp0(n, name) == 0) found = true;
  }
  GLib().g_variant_iter_free(iter);
  GLib().g_variant_unref(r);
  return found;
}

}  // namespace

bool SessionBusHasName(const char* name) {
  std::string address = SessionBusAddress();
  if (address.empty()) return false;
  // Without GLib there is no client for the bus: nothing on it is reachable.
  if (!GLib().error.empty()) return false;
  CancelAfter deadline{std::chrono::milliseconds(kProbeTimeoutMs)};
  GError* err = nullptr;
  GDBusConnection* conn = GLib().g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(
          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, deadline.get(), &err);
  if (!conn) {
    GLib().g_clear_error(&err);
    return false;
  }
  GLib().g_dbus_connection_set_exit_on_close(conn, FALSE);
  bool reachable = NameReachable(conn, name);
  GLib().g_dbus_connection_close_sync(conn, nullptr, nullptr);
  GLib().g_object_unref(conn);
  return reachable;
}

}  // namespace zyx::keyring::internal
