// The freedesktop Secret Service through libsecret.
#include <chrono>

#include "libs/format/format.h"
#include "libs/keyring/backends.h"
#include "libs/keyring/dbus_deadline.h"
#include "libs/keyring/glib_api.h"

namespace zyx::keyring::internal {
namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
// Room for the user to answer an unlock prompt.
constexpr std::chrono::milliseconds kSecretServiceCallTimeout{120'000};

// DONT_MATCH_NAME makes searches compare the attributes alone, whatever schema name an item was
// stored under. The null entry ends the attribute list.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.zyx.Keyring.Item",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Consumes the error: the text is copied before the GError is freed, so the caller must not touch
// it afterwards. Null is accepted and gives "unknown error".
errors::Error Take(GError* err, std::string_view what) {
  std::string text = err && err->message ? err->message : "unknown error";
  if (err) GLib().g_error_free(err);
  return format::Errorf("keyring: secret service %s: %s", what, text);
}

// The table borrows its strings, having no destroy functions, so service and key must outlive this
// object. A null key leaves out that attribute, and a search then matches all items of the
// service.
class Attributes {
 public:
  Attributes(const std::string& service, const std::string* key)
      : table_(GLib().g_hash_table_new(GLib().g_str_hash, GLib().g_str_equal)) {
    GLib().g_hash_table_insert(table_, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    if (key) GLib().g_hash_table_insert(table_, const_cast<char*>("key"), const_cast<char*>(key->c_str()));
  }
  ~Attributes() { GLib().g_hash_table_unref(table_); }
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

class SecretServiceKeyring final : public Keyring {
 public:
  // Takes over the caller's reference to service, which the destructor releases.
  SecretServiceKeyring(SecretService* service, std::string name) : service_(service), name_(std::move(name)) {}
  ~SecretServiceKeyring() override { GLib().g_object_unref(service_); }

  errors::Result<Item> Get(std::string_view key) override {
    // The copy supplies the terminating NUL that a string_view lacks, and stays alive as long as
    // attrs points to it.
    std::string k(key);
    Attributes attrs(name_, &k);
    CancelAfter deadline(kSecretServiceCallTimeout);
    GError* err = nullptr;
    SecretValue* value = GLib().secret_service_lookup_sync(service_, Schema(), attrs.get(), deadline.get(), &err);
    // A null value can mean either failure or no match; err alone tells them apart, so it is
    // checked first.
    if (err) return Take(err, "lookup");
    if (!value) return ErrKeyNotFound();
    gsize len = 0;
    const gchar* data = GLib().secret_value_get(value, &len);
    // The bytes belong to value, so they are copied before the unref below.
    std::string text(data ? data : "", data ? len : 0);
    GLib().secret_value_unref(value);
    return UnmarshalItem(text);
  }

  errors::Error Set(const Item& item) override {
    Attributes attrs(name_, &item.Key);
    std::string json = MarshalItem(item);
    SecretValue* value = GLib().secret_value_new(json.data(), static_cast<gssize>(json.size()), "application/json");
    // The label is for people browsing their keyring and plays no part in lookups. Service "zyx"
    // and key "a.info" without a label give "zyx a.info".
    std::string label = item.Label.empty() ? name_ + " " + item.Key : item.Label;
    CancelAfter deadline(kSecretServiceCallTimeout);
    GError* err = nullptr;
    // Storing under attributes that already exist in the collection updates that item, so a second
    // Set of a key replaces the first.
    gboolean ok = GLib().secret_service_store_sync(
        service_, Schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, deadline.get(), &err);
    // Released before the result is checked, so that both outcomes free it.
    GLib().secret_value_unref(value);
    if (!ok) return Take(err, "store");
    return {};
  }

  errors::Error Remove(std::string_view key) override {
    std::string k(key);
    Attributes attrs(name_, &k);
    CancelAfter deadline(kSecretServiceCallTimeout);
    GError* err = nullptr;
    gboolean removed = GLib().secret_service_clear_sync(service_, Schema(), attrs.get(), deadline.get(), &err);
    if (err) return Take(err, "clear");
    // FALSE without an error means that nothing matched.
    if (!removed) return ErrKeyNotFound();
    return {};
  }

  errors::Result<std::vector<std::string>> Keys() override {
    Attributes attrs(name_, nullptr);
    CancelAfter deadline(kSecretServiceCallTimeout);
    GError* err = nullptr;
    // SECRET_SEARCH_ALL asks for all matches instead of just the first. The secrets themselves are
    // not requested, as the keys are held in the attributes.
    GList* items =
        GLib().secret_service_search_sync(service_, Schema(), attrs.get(), SECRET_SEARCH_ALL, deadline.get(), &err);
    if (err) return Take(err, "search");
    std::vector<std::string> keys;
    for (GList* l = items; l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      GHashTable* a = GLib().secret_item_get_attributes(item);
      if (a) {
        // Items without a "key" attribute are skipped. The text belongs to the table, so
        // emplace_back copies it before the unref.
        if (auto* k = static_cast<const char*>(GLib().g_hash_table_lookup(a, "key"))) keys.emplace_back(k);
        GLib().g_hash_table_unref(a);
      }
    }
    // Frees the list together with the reference it holds on each item.
    GLib().g_list_free_full(items, GLib().g_object_unref);
    return keys;
  }

  BackendType Backend() const override { return BackendType(kSecretServiceBackend); }

 private:
  SecretService* service_;
  std::string name_;
};

}  // namespace

// The GLib() error is checked first because the later steps call through that table. The bus name
// is checked next, so that a session without the service gets a plain error before any attempt to
// open it.
errors::Result<KeyringPtr> OpenSecretService(const Config& cfg) {
  if (!GLib().error.empty()) return format::Errorf("keyring: secret service: %s", GLib().error);
  if (!SessionBusHasName(kBusName)) return errors::Error::New("keyring: no secret service on the session bus");
  CancelAfter deadline(kSecretServiceCallTimeout);
  GError* err = nullptr;
  SecretService* service = GLib().secret_service_open_sync(
      GLib().secret_service_get_type(), nullptr, SECRET_SERVICE_NONE, deadline.get(), &err);
  if (!service) return Take(err, "open");
  // Losing the bus is an error of the next call, never the end of the process.
  GLib().g_dbus_connection_set_exit_on_close(
      GLib().g_dbus_proxy_get_connection(reinterpret_cast<GDBusProxy*>(service)), FALSE);
  // The new keyring now owns the service reference. ServiceName becomes the "service" attribute
  // that separates its items from those of other applications.
  return KeyringPtr(std::make_shared<SecretServiceKeyring>(service, cfg.ServiceName));
}

}  // namespace zyx::keyring::internal
