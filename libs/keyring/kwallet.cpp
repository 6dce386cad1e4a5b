// KWallet over D-Bus (kwalletd5's org.kde.KWallet interface). Items are
// entries of the folder KWalletFolder in the wallet ServiceName, each holding
// the item's JSON text. The calls go through GIO's D-Bus client, opened with
// libsecret on first use (glib_api.h), on a connection of our own.
#include <chrono>
#include <string>
#include <vector>

#include "libs/format/format.h"
#include "libs/keyring/backends.h"
#include "libs/keyring/dbus_deadline.h"
#include "libs/keyring/glib_api.h"

namespace zyx::keyring::internal {
namespace {

constexpr const char* kService = "org.kde.kwalletd5";
constexpr const char* kPath = "/modules/kwalletd5";
constexpr const char* kInterface = "org.kde.KWallet";
// The limit for each ordinary call and for connecting, so an unresponsive daemon cannot hold a
// caller for ever.
constexpr std::chrono::milliseconds kKWalletCallTimeout{30'000};
// Opening may ask the user for the wallet's password.
constexpr std::chrono::milliseconds kOpenTimeout{120'000};

// GLib represents a type by its signature string, so the cast is enough. The string must be one
// complete, valid signature, since nothing checks it here.
const GVariantType* Type(const char* signature) { return reinterpret_cast<const GVariantType*>(signature); }

// The text of a failed call: the service's own message, else the D-Bus
// error's name; frees the error.
std::string TakeText(GError* err) {
  // Lets callers pass on whatever error pointer they got without testing it first.
  if (err == nullptr) return "unknown error";
  std::string text;
  // Non-null only when the error came from the other side of the bus. The name is allocated for
  // us, and is used as the text when the message is empty. Stripping takes GIO's
  // "GDBus.Error:name: " prefix off the message, so "GDBus.Error:org.x.Failed: boom" becomes
  // "boom".
  if (char* name = GLib().g_dbus_error_get_remote_error(err)) {
    GLib().g_dbus_error_strip_remote_error(err);
    text = err->message && *err->message ? err->message : name;
    GLib().g_free(name);
  } else {
    text = err->message ? err->message : "unknown error";
  }
  GLib().g_error_free(err);
  return text;
}

// One reply of the wallet service: null with the error's text when the call
// failed or the reply is not of the type asked for.
class Reply {
 public:
  // A fresh `args` variant has a floating reference, which the call consumes, so callers build it
  // in place and never release it. A reply of another type than reply_type counts as a failed
  // call, which lets the readers below unpack without checking again.
  Reply(GDBusConnection* conn, const char* method, GVariant* args, const char* reply_type,
        std::chrono::milliseconds timeout) {
    GError* err = nullptr;
    reply_ = GLib().g_dbus_connection_call_sync(
        conn, kService, kPath, kInterface, method, args, Type(reply_type), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(timeout.count()), nullptr, &err);
    if (reply_ == nullptr) error_ = TakeText(err);
  }
  ~Reply() {
    if (reply_ != nullptr) GLib().g_variant_unref(reply_);
  }
  // A copy would release the same variant twice.
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  GVariant* get() const { return reply_; }
  const std::string& Error() const { return error_; }

  // Needs a non-null reply that was asked for as "(b)". GLib writes a gboolean, which is
  // int-sized, so a C++ bool must not be passed here.
  bool Bool() const {
    gboolean b = FALSE;
    GLib().g_variant_get(reply_, "(b)", &b);
    return b != FALSE;
  }
  int32_t Int() const {
    gint32 i = 0;
    GLib().g_variant_get(reply_, "(i)", &i);
    return i;
  }

 private:
  GVariant* reply_ = nullptr;
  std::string error_;
};

errors::Error CallError(const Reply& r, std::string_view what) {
  return format::Errorf("keyring: kwallet %s: %s", what, r.Error());
}

// Owns the connection and the open wallet handle for its whole life. Each operation is one or two
// blocking calls naming the handle, folder and application id.
class KWalletKeyring final : public Keyring {
 public:
  // Takes over the caller's reference to conn, which the destructor gives up.
  KWalletKeyring(GDBusConnection* conn, int32_t handle, std::string folder, std::string app)
      : conn_(conn), handle_(handle), folder_(std::move(folder)), app_(std::move(app)) {}
  // The wallet is closed while the connection still works, then the connection itself. Failures
  // are dropped, as a destructor has nobody to report them to.
  ~KWalletKeyring() override {
    {
      // The wallet also closes by itself when the connection goes.
      Reply closed(
          conn_, "close", GLib().g_variant_new("(ibs)", handle_, FALSE, app_.c_str()), "(i)", kKWalletCallTimeout);
    }
    GLib().g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    GLib().g_object_unref(conn_);
  }
  KWalletKeyring(const KWalletKeyring&) = delete;
  KWalletKeyring& operator=(const KWalletKeyring&) = delete;

  errors::Result<Item> Get(std::string_view key) override {
    const std::string k(key);
    // Asking first is what tells a missing key, ErrKeyNotFound, from a failed read. It costs a
    // second round trip.
    auto has = HasEntry(k, "readEntry");
    if (!has.ok()) return has.err;
    if (!*has) return ErrKeyNotFound();
    Reply r(conn_, "readEntry", EntryArgs(k), "(ay)", kKWalletCallTimeout);
    if (r.get() == nullptr) return CallError(r, "readEntry");
    // The child comes with its own reference, released below. Its data pointer lives only as long
    // as that reference, so the bytes are copied into text before the release.
    GVariant* bytes = GLib().g_variant_get_child_value(r.get(), 0);
    gsize n = 0;
    const void* data = GLib().g_variant_get_fixed_array(bytes, &n, 1);
    std::string text(static_cast<const char*>(data), n);
    GLib().g_variant_unref(bytes);
    return UnmarshalItem(text);
  }

  errors::Error Set(const Item& item) override {
    const std::string json = MarshalItem(item);
    // The array copies the JSON bytes and is itself floating; the "@ay" in the arguments below
    // takes it over, so it needs no release.
    GVariant* value = GLib().g_variant_new_fixed_array(Type("y"), json.data(), json.size(), 1);
    Reply r(conn_, "writeEntry",
            GLib().g_variant_new("(iss@ays)", handle_, folder_.c_str(), item.Key.c_str(), value, app_.c_str()), "(i)",
            kKWalletCallTimeout);
    if (r.get() == nullptr) return CallError(r, "writeEntry");
    // Two levels can fail: the bus call, tested above, and the wallet's own result, where anything
    // but 0 is an error.
    if (const int32_t code = r.Int(); code != 0) {
      return format::Errorf("keyring: kwallet writeEntry of %q failed with %d", item.Key, code);
    }
    return {};
  }

  errors::Error Remove(std::string_view key) override {
    const std::string k(key);
    // The check and the removal are separate calls. If another program deletes the entry between
    // them, the outcome is whatever removeEntry reports, not ErrKeyNotFound.
    auto has = HasEntry(k, "removeEntry");
    if (!has.ok()) return has.err;
    if (!*has) return ErrKeyNotFound();
    Reply r(conn_, "removeEntry", EntryArgs(k), "(i)", kKWalletCallTimeout);
    if (r.get() == nullptr) return CallError(r, "removeEntry");
    if (const int32_t code = r.Int(); code != 0) {
      return format::Errorf("keyring: kwallet removeEntry of %q failed with %d", k, code);
    }
    return {};
  }

  errors::Result<std::vector<std::string>> Keys() override {
    Reply r(conn_, "entryList", GLib().g_variant_new("(iss)", handle_, folder_.c_str(), app_.c_str()), "(as)",
            kKWalletCallTimeout);
    if (r.get() == nullptr) return CallError(r, "entryList");
    std::vector<std::string> keys;
    GVariantIter* iter = nullptr;
    const char* k = nullptr;
    // Allocates the iterator, which has to be freed after the loop. "&s" lends pointers into the
    // reply instead of copying, so each key is copied into the vector while r is alive.
    GLib().g_variant_get(r.get(), "(as)", &iter);
    while (GLib().g_variant_iter_next(iter, "&s", &k)) keys.emplace_back(k);
    GLib().g_variant_iter_free(iter);
    return keys;
  }

  BackendType Backend() const override { return BackendType(kKWalletBackend); }

 private:
  // The result is good for one call, which consumes it; Get and Remove therefore build it anew for
  // each of their two calls.
  GVariant* EntryArgs(const std::string& key) const {
    return GLib().g_variant_new("(isss)", handle_, folder_.c_str(), key.c_str(), app_.c_str());
  }

  // A failed look-up is reported as the call `what` that asked for it.
  errors::Result<bool> HasEntry(const std::string& key, std::string_view what) {
    Reply r(conn_, "hasEntry", EntryArgs(key), "(b)", kKWalletCallTimeout);
    if (r.get() == nullptr) return CallError(r, what);
    return r.Bool();
  }

  GDBusConnection* conn_;
  int32_t handle_;
  std::string folder_;
  std::string app_;
};

// The wallet opened on `conn`, its folder made when missing.
errors::Result<int32_t> OpenWallet(GDBusConnection* conn, const Config& cfg) {
  // This and the later bus failures are all reported as "open", the one operation the caller asked
  // for.
  Reply enabled(conn, "isEnabled", nullptr, "(b)", kKWalletCallTimeout);
  if (enabled.get() == nullptr) return CallError(enabled, "open");
  if (!enabled.Bool()) return errors::Error::New("keyring: kwallet is disabled");
  // The explicit gint64 matters: "x" reads 64 bits from the variable arguments, and a plain 0
  // would pass only an int.
  Reply opened(
      conn, "open", GLib().g_variant_new("(sxs)", cfg.ServiceName.c_str(), gint64{0}, cfg.KWalletAppID.c_str()), "(i)",
      kOpenTimeout);
  if (opened.get() == nullptr) return CallError(opened, "open");
  const int32_t handle = opened.Int();
  // The call can succeed on the bus and still bring back no wallet; a negative handle says so.
  if (handle < 0) return format::Errorf("keyring: kwallet could not open wallet %q", cfg.ServiceName);
  // A function rather than a variable because each call consumes its arguments, and hasFolder and
  // createFolder both need a set.
  auto folder_args = [&] {
    return GLib().g_variant_new("(iss)", handle, cfg.KWalletFolder.c_str(), cfg.KWalletAppID.c_str());
  };
  Reply has_folder(conn, "hasFolder", folder_args(), "(b)", kKWalletCallTimeout);
  if (has_folder.get() == nullptr) return CallError(has_folder, "open");
  if (!has_folder.Bool()) {
    Reply created(conn, "createFolder", folder_args(), "(b)", kKWalletCallTimeout);
    if (created.get() == nullptr) return CallError(created, "open");
    if (!created.Bool()) return format::Errorf("keyring: kwallet could not create folder %q", cfg.KWalletFolder);
  }
  return handle;
}

}  // namespace

errors::Result<KeyringPtr> OpenKWallet(const Config& cfg) {
  // Must come before any other GLib use: when binding failed, the function pointers may be null.
  if (!GLib().error.empty()) return format::Errorf("keyring: kwallet: %s", GLib().error);
  // Only a running (or startable) wallet daemon counts as available.
  if (!SessionBusHasName(kService)) return errors::Error::New("keyring: no kwallet daemon on the session bus");
  const std::string address = SessionBusAddress();
  GError* err = nullptr;
  GDBusConnection* conn = nullptr;
  {
    // The block limits the deadline to connecting; the calls made later carry their own timeouts.
    CancelAfter deadline(kKWalletCallTimeout);
    // A private connection, not the process-wide shared one, so that the keyring can close it
    // without cutting off other users of the bus.
    conn = GLib().g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, deadline.get(), &err);
  }
  if (conn == nullptr) return format::Errorf("keyring: kwallet open: %s", TakeText(err));
  // Losing the bus is an error of the next call, never the end of the process.
  GLib().g_dbus_connection_set_exit_on_close(conn, FALSE);
  auto handle = OpenWallet(conn, cfg);
  // No KWalletKeyring exists yet to own the connection, so it is closed and released here.
  if (!handle.ok()) {
    GLib().g_dbus_connection_close_sync(conn, nullptr, nullptr);
    GLib().g_object_unref(conn);
    return handle.err;
  }
  // From here the keyring object owns conn, and its destructor closes the wallet and the
  // connection when the last KeyringPtr goes.
  return KeyringPtr(std::make_shared<KWalletKeyring>(conn, *handle, cfg.KWalletFolder, cfg.KWalletAppID));
}

}  // namespace zyx::keyring::internal
