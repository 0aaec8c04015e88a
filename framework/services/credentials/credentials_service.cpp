#include "services/credentials/credentials_service.hpp"

#include "app/context.hpp"
#include "services/credentials/secret_store.hpp"

namespace qs {

// Each call is a D-Bus round trip (and may wait for the keyring daemon to start):
// they all run on workers so the main loop never waits for them.
CredentialsService::CredentialsService() : Service("credentials") {
    command("get", [this](CommandCall call) {
        auto login = string_arg(call.args, "login");
        if (!login) return void(call.reply.reject(login.error()));
        context().run_blocking([call = std::move(call), login = *login] {
            auto found = lookup_credential(login);
            if (!found) return void(call.reply.reject(found.error()));
            if (*found)
                call.reply.resolve(json::value(**found));
            else
                call.reply.resolve(nullptr);
        });
    });
    command("set", [this](CommandCall call) {
        auto login = string_arg(call.args, "login");
        if (!login) return void(call.reply.reject(login.error()));
        auto password = string_arg(call.args, "password");
        if (!password) return void(call.reply.reject(password.error()));
        context().run_blocking([call = std::move(call), login = *login, password = *password] {
            auto stored = store_credential(login, password);
            if (stored)
                call.reply.resolve(nullptr);
            else
                call.reply.reject(stored.error());
        });
    });
    command("delete", [this](CommandCall call) {
        auto login = string_arg(call.args, "login");
        if (!login) return void(call.reply.reject(login.error()));
        context().run_blocking([call = std::move(call), login = *login] {
            auto removed = clear_credential(login);
            if (removed)
                call.reply.resolve(*removed);
            else
                call.reply.reject(removed.error());
        });
    });
}

}  // namespace qs
