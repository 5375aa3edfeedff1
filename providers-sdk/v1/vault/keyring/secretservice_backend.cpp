// The "secret-service" backend: items in the default collection of the desktop keyring, reached
// over the D-Bus session bus through libsecret. Each item carries the attributes "service" (the
// service name) and "key" (the item's key), its label, and the data as its secret.
#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>

#include "logger/logger.h"
#include "providers-sdk/v1/vault/keyring/backend.h"

namespace vault::keyring {

namespace {

// One static schema with string attributes "service" and "key", ended by a null entry.
// SECRET_SCHEMA_DONT_MATCH_NAME lets searches match on the attributes alone, whatever schema name
// an item was stored under.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.kelvor.keyring.Item",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes ownership of err and frees it; a null error or message gives "unknown failure".
utils::Error FromGError(const char* what, GError* err) {
  std::string msg = std::string(what) + ": " + (err && err->message ? err->message : "unknown failure");
  if (err) g_error_free(err);
  return utils::Error::New(msg);
}

// The table borrows the C strings of service and key without copying them and has no free
// functions, so both strings must outlive the Attrs object; unref frees only the table.
struct Attrs {
  GHashTable* t;
  Attrs(const std::string& service, const std::string& key) : t(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(t, const_cast<char*>("key"), const_cast<char*>(key.c_str()));
  }
  ~Attrs() { g_hash_table_unref(t); }
};

class SecretServiceKeyring final : public Keyring {
 public:
  explicit SecretServiceKeyring(std::string service) : service_(std::move(service)) {}
  std::string Backend() const override { return "secret-service"; }

  utils::Expected<Item> Get(const Context&, const std::string& key) override {
    if (auto err = Check(key)) return err;
    GError* gerr = nullptr;
    // The key is checked first, so an invalid key never opens a D-Bus session.
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &gerr);
    if (!svc) return FromGError("cannot reach the secret service", gerr);
    Attrs attrs(service_, key);
    // SECRET_SEARCH_UNLOCK may unlock matching items and LOAD_SECRETS fetches their secrets in the
    // same call. The service object is released right after.
    GList* items = secret_service_search_sync(
        svc, Schema(), attrs.t, static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &gerr);
    g_object_unref(svc);
    if (gerr) return FromGError("secret service search failed", gerr);
    if (!items) return ErrKeyNotFound();
    // Only the first match is used; any other items with the same attributes are ignored.
    auto* first = static_cast<SecretItem*>(items->data);
    Item it;
    it.Key = key;
    if (gchar* label = secret_item_get_label(first)) {
      it.Label = label;
      g_free(label);
    }
    // The secret is taken before the list is freed, because freeing the list drops the item
    // references. A null value is reported as a locked item.
    SecretValue* value = secret_item_get_secret(first);
    g_list_free_full(items, g_object_unref);
    if (!value) return utils::Error::New("secret service item is locked");
    gsize len = 0;
    const gchar* data = secret_value_get(value, &len);
    it.Data.assign(data, len);
    secret_value_unref(value);
    return it;
  }

  utils::Error Set(const Context&, const Item& item) override {
    if (auto err = Check(item.Key)) return err;
    GError* gerr = nullptr;
    // The data goes in as binary with content type "application/octet-stream", so bytes other than
    // text survive.
    SecretValue* value = secret_value_new(item.Data.data(), static_cast<gssize>(item.Data.size()),
                                          "application/octet-stream");
    Attrs attrs(service_, item.Key);
    // Stored in the default collection under the item's label. An existing item with the same
    // "service" and "key" attributes is updated rather than duplicated.
    gboolean ok = secret_password_storev_binary_sync(Schema(), attrs.t, SECRET_COLLECTION_DEFAULT,
                                                     item.Label.c_str(), value, nullptr, &gerr);
    secret_value_unref(value);
    if (!ok) return FromGError("secret service write failed", gerr);
    return {};
  }

 private:
  // Refuses a key that is empty, holds a NUL or is not valid UTF-8, since it becomes a string
  // attribute.
  static utils::Error Check(const std::string& key) {
    if (key.empty() || key.find('\0') != std::string::npos || !g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr))
      return utils::Error::New("invalid secret key for the secret service");
    return {};
  }

  std::string service_;
};

}  // namespace

// Opens a private connection to the session bus address and asks the bus whether the name
// "org.freedesktop.secrets" has an owner. The call waits at most 2000 ms, and any failure answers
// false.
bool SecretServiceAvailable() {
  const char* addr = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!addr || !*addr) return false;
  GError* gerr = nullptr;
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      addr, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &gerr);
  if (!conn) {
    logger::Debug().Str("error", gerr ? gerr->message : "").Msg("cannot reach the session bus");
    if (gerr) g_error_free(gerr);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &gerr);
  bool owned = false;
  if (reply) {
    gboolean b = FALSE;
    g_variant_get(reply, "(b)", &b);
    owned = b;
    g_variant_unref(reply);
  } else if (gerr) {
    g_error_free(gerr);
  }
  // The private connection is closed and released on every path that reached it.
  g_dbus_connection_close_sync(conn, nullptr, nullptr);
  g_object_unref(conn);
  return owned;
}

// Does not contact the service; a missing service shows up only when Get or Set runs.
utils::Expected<std::unique_ptr<Keyring>> OpenSecretService(const Config& cfg) {
  return std::unique_ptr<Keyring>(new SecretServiceKeyring(cfg.ServiceName));
}

}  // namespace vault::keyring
