#include "services/store/store_service.hpp"

#include "app/context.hpp"
#include "core/log.hpp"
#include "services/store/store_path.hpp"

namespace qs {

StoreService::StoreService() : Service("store") {
    command("get", [this](CommandCall call) {
        auto key = string_arg(call.args, "key");
        if (!key) return void(call.reply.reject(key.error()));
        run(std::move(call),
            [key = *key](StoreFile& file, CommandCall& c) { c.reply.resolve(file.get(key)); });
    });
    command("set", [this](CommandCall call) {
        auto key = string_arg(call.args, "key");
        if (!key) return void(call.reply.reject(key.error()));
        const json::value* value = call.args.if_contains("value");
        if (!value) return void(call.reply.reject("missing required argument `value`"));
        run(std::move(call), [key = *key, value = *value](StoreFile& file, CommandCall& c) {
            file.set(key, value);
            c.reply.resolve(nullptr);
        });
    });
    command("delete", [this](CommandCall call) {
        auto key = string_arg(call.args, "key");
        if (!key) return void(call.reply.reject(key.error()));
        run(std::move(call),
            [key = *key](StoreFile& file, CommandCall& c) { c.reply.resolve(file.remove(key)); });
    });
    command("save", [this](CommandCall call) {
        run(std::move(call), [](StoreFile& file, CommandCall& c) {
            if (auto saved = file.save(); saved)
                c.reply.resolve(nullptr);
            else
                c.reply.reject(saved.error());
        });
    });
}

Result<void> StoreService::setup(AppContext& context) {
    Service::setup(context);
    folder_ = context.app_data_dir();
    return {};
}

void StoreService::on_exit() {
    std::lock_guard lock(files_mutex_);
    for (auto& [path, file] : files_)
        if (auto saved = file->save_if_changed(); !saved) log_line(saved.error());
}

Result<std::shared_ptr<StoreFile>> StoreService::file_for(const CommandCall& call) {
    auto relative = string_arg(call.args, "path");
    if (!relative) return fail(relative.error());
    auto path = resolve_store_path(folder_, *relative);
    if (!path) return fail(path.error());
    // A save replaces the file whole: it must never be the database or its log.
    if (auto owner = context().file_owners().claim({*path}, name()))
        return fail("store path `" + *relative + "` is a file of the `" + *owner + "` service");
    std::lock_guard lock(files_mutex_);
    auto& file = files_[*path];
    if (!file) file = std::make_shared<StoreFile>(*path);
    return file;
}

void StoreService::run(CommandCall call, std::function<void(StoreFile&, CommandCall&)> step) {
    auto file = file_for(call);
    if (!file) return void(call.reply.reject(file.error()));
    context().run_blocking([file = std::move(*file), call = std::move(call),
                            step = std::move(step)]() mutable { step(*file, call); });
}

}  // namespace qs
