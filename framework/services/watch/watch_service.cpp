#include "services/watch/watch_service.hpp"

#include "app/context.hpp"
#include "core/utf8.hpp"

namespace qs {
namespace {

Result<std::uint32_t> watch_id(const json::object& args) {
    auto found = args.find("id");
    if (found == args.end() || found->value().is_null()) return fail("missing required argument `id`");
    const json::value& v = found->value();
    if (v.is_int64() && v.as_int64() >= 0 && v.as_int64() <= UINT32_MAX)
        return static_cast<std::uint32_t>(v.as_int64());
    if (v.is_uint64() && v.as_uint64() <= UINT32_MAX) return static_cast<std::uint32_t>(v.as_uint64());
    return fail("argument `id` must be an unsigned 32-bit integer");
}

struct WatchRequest {
    std::uint32_t id = 0;
    std::vector<std::string> paths;
    bool recursive = false;
};

Result<WatchRequest> watch_request(const json::object& args) {
    WatchRequest request;
    auto id = watch_id(args);
    if (!id) return fail(id.error());
    request.id = *id;

    auto paths = args.find("paths");
    if (paths == args.end() || !paths->value().is_array() || paths->value().as_array().empty())
        return fail("argument `paths` must be a non-empty list of paths");
    for (const auto& p : paths->value().as_array()) {
        if (!p.is_string()) return fail("argument `paths` must be a non-empty list of paths");
        request.paths.emplace_back(text_to_name(p.as_string()));
    }

    auto options = args.find("options");
    if (options != args.end() && !options->value().is_null()) {
        if (!options->value().is_object()) return fail("argument `options` must be an object");
        const auto& o = options->value().as_object();
        if (auto r = o.find("recursive"); r != o.end() && !r->value().is_null()) {
            if (!r->value().is_bool()) return fail("option `recursive` must be a boolean");
            request.recursive = r->value().as_bool();
        }
        // A delay would ask for debounced events; this host delivers raw events only.
        if (auto d = o.find("delayMs"); d != o.end() && !d->value().is_null())
            return fail("debounced watching is not supported: `delayMs` must be null");
    }
    return request;
}

}  // namespace

std::string watch_event_name(std::uint32_t id) {
    return "watcher://raw-event/" + std::to_string(id);
}

WatchService::WatchService() : Service("fs-watch") {
    command("watch", [this](CommandCall call) { watch(std::move(call)); });
    command("unwatch", [this](CommandCall call) { unwatch(std::move(call)); });
}

WatchService::~WatchService() {
    on_exit();
}

void WatchService::watch(CommandCall call) {
    auto request = watch_request(call.args);
    if (!request) return void(call.reply.reject(request.error()));
    // Adding the watches of a large tree walks it: not on the main thread.
    context().run_blocking([this, request = std::move(*request), reply = std::move(call.reply)]() mutable {
        AppContext* ctx = &context();
        std::string name = watch_event_name(request.id);
        auto started =
            TreeWatch::start(std::move(request.paths), request.recursive,
                             [ctx, name](json::object event) { ctx->emit(name, std::move(event)); });
        if (!started) return void(reply.reject(started.error()));
        std::unique_ptr<TreeWatch> replaced;
        {
            std::lock_guard lock(mutex_);
            if (exited_) return void(reply.reject("the application is closing"));
            // A second watch under the same id takes the place of the first.
            replaced = std::exchange(watches_[request.id], std::move(*started));
        }
        replaced.reset();
        reply.resolve(nullptr);
    });
}

void WatchService::unwatch(CommandCall call) {
    auto id = watch_id(call.args);
    if (!id) return void(call.reply.reject(id.error()));
    // Stopping joins the watch's thread; an unknown id is already stopped.
    context().run_blocking([this, id = *id, reply = std::move(call.reply)] {
        take(id).reset();
        reply.resolve(nullptr);
    });
}

std::unique_ptr<TreeWatch> WatchService::take(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    auto found = watches_.find(id);
    if (found == watches_.end()) return nullptr;
    auto watch = std::move(found->second);
    watches_.erase(found);
    return watch;
}

void WatchService::on_exit() {
    std::map<std::uint32_t, std::unique_ptr<TreeWatch>> all;
    {
        std::lock_guard lock(mutex_);
        exited_ = true;
        all.swap(watches_);
    }
    all.clear();
}

}  // namespace qs
