#include "services/credentials/secret_store.hpp"

#include <libsecret/secret.h>

namespace qs {
namespace {

const SecretSchema* credential_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = kCredentialSchema;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {kCredentialLoginAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// No session bus, no keyring daemon on it, no usable collection or a broken connection:
// the storage is not there, which the page should hear in so many words rather than
// as a bare D-Bus message.
bool storage_missing(const GError* error) {
    return error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR;
}

std::unexpected<std::string> secret_failure(GError* error, const std::string& what) {
    std::string detail = error ? error->message : "unknown error";
    std::string text = error && storage_missing(error)
                           ? "The credential storage (Secret Service) is not available: " + detail
                           : "The credential storage failed to " + what + ": " + detail;
    g_clear_error(&error);
    return fail(std::move(text));
}

constexpr const char* kEnd = nullptr;

}  // namespace

Result<std::optional<std::string>> lookup_credential(const std::string& login) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(credential_schema(), nullptr, &error,
                                                kCredentialLoginAttribute, login.c_str(), kEnd);
    if (error) return secret_failure(error, "read a credential");
    if (!secret) return std::optional<std::string>();
    std::optional<std::string> found(secret);
    secret_password_free(secret);  // wipes the copy libsecret handed us
    return found;
}

Result<void> store_credential(const std::string& login, const std::string& secret) {
    GError* error = nullptr;
    std::string label = "Quillsafe sign-in of " + login;
    gboolean stored = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT,
                                                 label.c_str(), secret.c_str(), nullptr, &error,
                                                 kCredentialLoginAttribute, login.c_str(), kEnd);
    if (!stored || error) return secret_failure(error, "store a credential");
    return {};
}

Result<bool> clear_credential(const std::string& login) {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(credential_schema(), nullptr, &error,
                                                  kCredentialLoginAttribute, login.c_str(), kEnd);
    if (error) return secret_failure(error, "delete a credential");
    return removed != FALSE;
}

}  // namespace qs
