// The Secret Service backend over libsecret.
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "desktop/internal/keychain/store.h"

namespace quorl::desktop::internal::keychain {
namespace {

// The returned pointer stays valid for the life of the process, since the schema is a
// function-local static. The entry with a null name ends the attribute list.
const SecretSchema* Schema() {
  // Items are found by their attributes alone, so entries that other tools
  // (secret-tool) wrote with the same attributes are found too.
  static const SecretSchema schema = {
      "qx.quorl.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

// Frees a GError through g_error_free. The unique_ptr skips the deleter for null, so a call that
// set no error needs no special case.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// These names mean that nobody on the bus offers the service, as opposed to a service that is
// there and failed.
bool IsAbsentName(std::string_view name) {
  return name == "org.freedesktop.DBus.Error.NotSupported" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         name == "org.freedesktop.DBus.Error.ServiceUnknown";
}

// Sorts a failure into AbsentError, which lets the store fall back to its credentials file, or a
// general error, which does not. The D-Bus error name is tried first, then the GIO error code. A
// remote ServiceUnknown becomes AbsentError, while a remote AccessDenied falls through to the last
// line.
base::Error FromGError(const GError* e) {
  std::string text = e->message != nullptr ? e->message : "unknown failure";
  if (g_dbus_error_is_remote_error(e)) {
    // GLib hands over an allocated string, or null. It is copied and freed at once, so the returns
    // below cannot leak it.
    gchar* remote = g_dbus_error_get_remote_error(e);
    const std::string name = remote != nullptr ? remote : "";
    g_free(remote);
    if (IsAbsentName(name)) return base::MakeError<AbsentError>(name + ": " + text);
  }
  // Covers errors that carry no remote name but that GIO reports with one of its own D-Bus codes.
  if (e->domain == G_DBUS_ERROR &&
      (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
       e->code == G_DBUS_ERROR_NOT_SUPPORTED)) {
    return base::MakeError<AbsentError>(text);
  }
  return base::NewError("the secret service failed: " + text);
}

// Without a session bus there is no Secret Service to ask.
base::Result<void> CheckBus() {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  // Takes ownership only after the call, because raw is filled in by it.
  ErrorPtr err(raw);
  if (bus == nullptr) {
    return base::Fail(base::MakeError<AbsentError>(std::string("no session bus: ") +
                                                   (err && err->message ? err->message : "unknown")));
  }
  // Drops just the reference taken by this check. GIO shares one session connection within the
  // process.
  g_object_unref(bus);
  return {};
}

// Each method checks the bus and then makes one blocking libsecret call. The class holds no state
// of its own, and the store runs these calls on separate threads.
class SecretServiceBackend final : public Backend {
 public:
  base::Result<std::string> Get(const std::string& name) override {
    QUORL_RETURN_IF_ERROR(CheckBus());
    GError* raw = nullptr;
    // The binary variant returns bytes with a length, so values containing NUL survive. The
    // attribute list is variadic and must end with nullptr, and kServiceName.data() is read as a C
    // string, so it must be NUL-terminated.
    SecretValue* value = secret_password_lookup_binary_sync(Schema(), nullptr, &raw, "service", kServiceName.data(),
                                                            "name", name.c_str(), nullptr);
    ErrorPtr err(raw);
    if (err) return base::Fail(FromGError(err.get()));
    // Null with no error means that no item matched, so the error has to be tested first.
    if (value == nullptr) return base::Fail(ErrBackendNotFound());
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copies the bytes out before the SecretValue that owns them is released.
    std::string out(bytes, length);
    secret_value_unref(value);
    return out;
  }

  base::Result<void> Set(const std::string& name, const std::string& value) override {
    QUORL_RETURN_IF_ERROR(CheckBus());
    // The explicit size keeps embedded NUL bytes, and libsecret takes its own copy of the data.
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "application/octet-stream");
    const std::string label = "Quorl: " + name;
    GError* raw = nullptr;
    const gboolean stored =
        secret_password_store_binary_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &raw,
                                          "service", kServiceName.data(), "name", name.c_str(), nullptr);
    secret_value_unref(secret);
    ErrorPtr err(raw);
    if (err) return base::Fail(FromGError(err.get()));
    if (!stored) return base::Fail(base::NewError("the secret service failed: the secret was not stored"));
    return {};
  }

  base::Result<void> Delete(const std::string& name) override {
    QUORL_RETURN_IF_ERROR(CheckBus());
    GError* raw = nullptr;
    const gboolean removed = secret_password_clear_sync(Schema(), nullptr, &raw, "service", kServiceName.data(),
                                                        "name", name.c_str(), nullptr);
    ErrorPtr err(raw);
    if (err) return base::Fail(FromGError(err.get()));
    // False without an error means that nothing matched, which the store later maps to ErrNoKey.
    if (!removed) return base::Fail(ErrBackendNotFound());
    return {};
  }

  base::Result<std::vector<std::string>> List() override {
    QUORL_RETURN_IF_ERROR(CheckBus());
    GError* raw = nullptr;
    // Searches by service alone, which matches entries of any name. Without SECRET_SEARCH_ALL
    // libsecret would return one item at most.
    GList* items = secret_password_search_sync(Schema(), SECRET_SEARCH_ALL, nullptr, &raw, "service",
                                               kServiceName.data(), nullptr);
    ErrorPtr err(raw);
    if (err) return base::Fail(FromGError(err.get()));
    std::vector<std::string> names;
    for (GList* item = items; item != nullptr; item = item->next) {
      GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(item->data));
      if (attributes == nullptr) continue;
      if (const auto* name = static_cast<const gchar*>(g_hash_table_lookup(attributes, "name"))) {
        // Copies the name, since the string belongs to the table released below.
        names.emplace_back(name);
      }
      g_hash_table_unref(attributes);
    }
    // Frees the list nodes and drops the reference held on each item.
    g_list_free_full(items, g_object_unref);
    return names;
  }
};

}  // namespace

std::shared_ptr<Backend> NewSecretServiceBackend() { return std::make_shared<SecretServiceBackend>(); }

}  // namespace quorl::desktop::internal::keychain
