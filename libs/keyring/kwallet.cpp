// KWallet over D-Bus (kwalletd5's org.kde.KWallet interface). Items are
// entries of the folder KWalletFolder in the wallet ServiceName, each holding
// the item's JSON text.
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <chrono>

#include "libs/format/format.h"
#include "libs/keyring/backends.h"

namespace zyx::keyring::internal {
namespace {

constexpr const char* kService = "org.kde.kwalletd5";
constexpr const char* kPath = "/modules/kwalletd5";
constexpr const char* kInterface = "org.kde.KWallet";
constexpr std::chrono::seconds kKWalletCallTimeout{30};
// Opening may ask the user for the wallet's password.
constexpr std::chrono::seconds kOpenTimeout{120};

errors::Error DBusError(const sdbus::Error& e, std::string_view what) {
  return format::Errorf("keyring: kwallet %s: %s", what, e.getMessage().empty() ? e.getName() : e.getMessage());
}

class KWalletKeyring final : public Keyring {
 public:
  KWalletKeyring(std::unique_ptr<sdbus::IConnection> conn, std::unique_ptr<sdbus::IProxy> proxy, int32_t handle,
                 std::string folder, std::string app)
      : conn_(std::move(conn)),
        proxy_(std::move(proxy)),
        handle_(handle),
        folder_(std::move(folder)),
        app_(std::move(app)) {}
  ~KWalletKeyring() override {
    try {
      int32_t r = 0;
      proxy_->callMethod("close")
          .onInterface(kInterface)
          .withTimeout(kKWalletCallTimeout)
          .withArguments(handle_, false, app_)
          .storeResultsTo(r);
    } catch (const sdbus::Error&) {
      // The wallet closes by itself when the connection goes.
    }
  }

  errors::Result<Item> Get(std::string_view key) override {
    try {
      if (!HasEntry(key)) return ErrKeyNotFound();
      std::vector<uint8_t> data;
      proxy_->callMethod("readEntry")
          .onInterface(kInterface)
          .withTimeout(kKWalletCallTimeout)
          .withArguments(handle_, folder_, std::string(key), app_)
          .storeResultsTo(data);
      return UnmarshalItem(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } catch (const sdbus::Error& e) {
      return DBusError(e, "readEntry");
    }
  }

  errors::Error Set(const Item& item) override {
    try {
      std::string json = MarshalItem(item);
      std::vector<uint8_t> data(json.begin(), json.end());
      int32_t r = -1;
      proxy_->callMethod("writeEntry")
          .onInterface(kInterface)
          .withTimeout(kKWalletCallTimeout)
          .withArguments(handle_, folder_, item.Key, data, app_)
          .storeResultsTo(r);
      if (r != 0) return format::Errorf("keyring: kwallet writeEntry of %q failed with %d", item.Key, r);
      return {};
    } catch (const sdbus::Error& e) {
      return DBusError(e, "writeEntry");
    }
  }

  errors::Error Remove(std::string_view key) override {
    try {
      if (!HasEntry(key)) return ErrKeyNotFound();
      int32_t r = -1;
      proxy_->callMethod("removeEntry")
          .onInterface(kInterface)
          .withTimeout(kKWalletCallTimeout)
          .withArguments(handle_, folder_, std::string(key), app_)
          .storeResultsTo(r);
      if (r != 0) return format::Errorf("keyring: kwallet removeEntry of %q failed with %d", std::string(key), r);
      return {};
    } catch (const sdbus::Error& e) {
      return DBusError(e, "removeEntry");
    }
  }

  errors::Result<std::vector<std::string>> Keys() override {
    try {
      std::vector<std::string> keys;
      proxy_->callMethod("entryList")
          .onInterface(kInterface)
          .withTimeout(kKWalletCallTimeout)
          .withArguments(handle_, folder_, app_)
          .storeResultsTo(keys);
      return keys;
    } catch (const sdbus::Error& e) {
      return DBusError(e, "entryList");
    }
  }

  BackendType Backend() const override { return BackendType(kKWalletBackend); }

 private:
  bool HasEntry(std::string_view key) {
    bool has = false;
    proxy_->callMethod("hasEntry")
        .onInterface(kInterface)
        .withTimeout(kKWalletCallTimeout)
        .withArguments(handle_, folder_, std::string(key), app_)
        .storeResultsTo(has);
    return has;
  }

  std::unique_ptr<sdbus::IConnection> conn_;  // outlives the proxy over it
  std::unique_ptr<sdbus::IProxy> proxy_;
  int32_t handle_;
  std::string folder_;
  std::string app_;
};

}  // namespace

errors::Result<KeyringPtr> OpenKWallet(const Config& cfg) {
  // Only a running (or startable) wallet daemon counts as available.
  if (!SessionBusHasName(kService)) return errors::Error::New("keyring: no kwallet daemon on the session bus");
  try {
    auto conn = sdbus::createSessionBusConnectionWithAddress(SessionBusAddress());
    auto proxy = sdbus::createProxy(*conn, kService, kPath);
    bool enabled = false;
    proxy->callMethod("isEnabled").onInterface(kInterface).withTimeout(kKWalletCallTimeout).storeResultsTo(enabled);
    if (!enabled) return errors::Error::New("keyring: kwallet is disabled");
    int32_t handle = -1;
    proxy->callMethod("open")
        .onInterface(kInterface)
        .withTimeout(kOpenTimeout)
        .withArguments(cfg.ServiceName, int64_t{0}, cfg.KWalletAppID)
        .storeResultsTo(handle);
    if (handle < 0) return format::Errorf("keyring: kwallet could not open wallet %q", cfg.ServiceName);
    bool has_folder = false;
    proxy->callMethod("hasFolder")
        .onInterface(kInterface)
        .withTimeout(kKWalletCallTimeout)
        .withArguments(handle, cfg.KWalletFolder, cfg.KWalletAppID)
        .storeResultsTo(has_folder);
    if (!has_folder) {
      bool created = false;
      proxy->callMethod("createFolder")
          .onInterface(kInterface)
          .withTimeout(kKWalletCallTimeout)
          .withArguments(handle, cfg.KWalletFolder, cfg.KWalletAppID)
          .storeResultsTo(created);
      if (!created) return format::Errorf("keyring: kwallet could not create folder %q", cfg.KWalletFolder);
    }
    return KeyringPtr(std::make_shared<KWalletKeyring>(
        std::move(conn), std::move(proxy), handle, cfg.KWalletFolder, cfg.KWalletAppID));
  } catch (const sdbus::Error& e) {
    return DBusError(e, "open");
  }
}

}  // namespace zyx::keyring::internal
