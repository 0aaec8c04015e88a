#include "services/page_api.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>

#include "app/context.hpp"
#include "app/main_loop.hpp"
#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "services/fs_scope.hpp"
#include "services/shell_scope.hpp"

namespace qs {
namespace {

// Lists `path` recursively. Entries whose metadata can't be read are left out;
// a folder that can't be opened fails the whole listing. Symbolic links to
// folders are listed as entries without descending, so a link loop can't hang us.
Result<json::array> read_dir(const std::string& path, bool recursive) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return fail(os_error_text(errno));
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
    json::array entries;
    std::string base = path.ends_with('/') ? path : path + "/";
    while (true) {
        errno = 0;
        dirent* entry = readdir(dir);
        if (!entry) {
            if (errno != 0) return fail(os_error_text(errno));
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string full = base + std::string(name);
        struct stat link_info{};
        if (lstat(full.c_str(), &link_info) != 0) continue;
        bool is_dir = S_ISDIR(link_info.st_mode);
        json::object out;
        out["path"] = name_to_text(full);
        out["name"] = name_to_text(name);
        if (is_dir && recursive) {
            auto children = read_dir(full, true);
            if (!children) return fail(children.error());
            out["children"] = std::move(*children);
        } else if (is_dir) {
            out["children"] = json::array();
        } else {
            struct stat target = link_info;
            if (S_ISLNK(link_info.st_mode) && stat(full.c_str(), &target) != 0) continue;
            // Only regular files are listed as files; devices, named pipes and sockets not at all.
            if (!S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) continue;
            out["children"] = nullptr;
        }
        entries.push_back(std::move(out));
    }
    return entries;
}

bool is_web_address(std::string_view url) {
    return url.starts_with("https://") || url.starts_with("http://");
}

class PageApi final : public Service {
public:
    PageApi() : Service("page") {
        command("app|name", [this](CommandCall call) { call.reply.resolve(json::value(context().config().product_name)); });
        command("app|version", [this](CommandCall call) { call.reply.resolve(json::value(context().config().version)); });
        command("os|platform", [](CommandCall call) { call.reply.resolve("linux"); });
        command("os|arch", [](CommandCall call) { call.reply.resolve("x86_64"); });
        command("path|homeDir", [](CommandCall call) {
            const char* home = std::getenv("HOME");
            if (!home || !*home) return void(call.reply.reject("the home folder is not known"));
            std::string path = home;
            call.reply.resolve(json::value(name_to_text(path.ends_with('/') ? path : path + "/")));
        });
        command("fs|readDir", [this](CommandCall call) { read_dir_command(std::move(call)); });
        command("fs|exists", [this](CommandCall call) { exists_command(std::move(call)); });
        command("shell|open", [this](CommandCall call) { open_command(std::move(call)); });
        command("window|minimize", [this](CommandCall call) {
            with_window(std::move(call), [](Window& window, const CommandCall& c) { window.minimize(); c.reply.resolve(nullptr); });
        });
        command("window|hide", [this](CommandCall call) {
            with_window(std::move(call), [](Window& window, const CommandCall& c) { window.hide(); c.reply.resolve(nullptr); });
        });
        command("window|show", [this](CommandCall call) {
            with_window(std::move(call), [](Window& window, const CommandCall& c) { window.show(); c.reply.resolve(nullptr); });
        });
        command("dialog|open", [this](CommandCall call) { dialog_command(std::move(call)); });
    }

    Result<void> setup(AppContext& context) override {
        Service::setup(context);
        const auto& scopes = context.config().scopes;
        scope_ = std::make_unique<FsScope>(scopes.fs_allow, scopes.fs_deny, context.app_data_dir().string());
        auto shell = ShellScope::make(scopes.shell_open);
        if (!shell) return fail("the shell scope `" + scopes.shell_open + "` is not a regular expression: " + shell.error());
        shell_scope_ = std::move(*shell);
        return {};
    }

private:
    Result<std::string> scoped_path(const CommandCall& call) const {
        auto path = string_arg(call.args, "path");
        if (!path) return path;
        path = text_to_name(*path);
        if (path->find('\0') != std::string::npos) return fail("path contains a NUL character");
        if (!scope_->allows(*path)) return fail("path not allowed on the configured scope: " + name_to_text(*path));
        return path;
    }

    void read_dir_command(CommandCall call) {
        auto path = scoped_path(call);
        if (!path) return void(call.reply.reject(path.error()));
        bool recursive = false;
        if (auto* options = call.args.if_contains("options"); options && options->is_object())
            if (auto* r = options->as_object().if_contains("recursive"); r && r->is_bool()) recursive = r->as_bool();
        context().run_blocking([call = std::move(call), path = *path, recursive] {
            auto listing = read_dir(path, recursive);
            if (listing) call.reply.resolve(std::move(*listing));
            else call.reply.reject(listing.error());
        });
    }

    void exists_command(CommandCall call) {
        auto path = scoped_path(call);
        if (!path) return void(call.reply.reject(path.error()));
        context().run_blocking([call = std::move(call), path = *path] {
            struct stat info{};
            call.reply.resolve(stat(path.c_str(), &info) == 0);
        });
    }

    void open_command(CommandCall call) {
        auto url = string_arg(call.args, "path");
        if (!url) return void(call.reply.reject(url.error()));
        // Only web addresses: a page must not be able to start programs or open local files.
        if (!is_web_address(*url) || !shell_scope_->allows(*url))
            return void(call.reply.reject("only http and https addresses can be opened: " + *url));
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
            std::string text = error ? error->message : "no program to open the address";
            g_clear_error(&error);
            return void(call.reply.reject("failed to open " + *url + ": " + text));
        }
        call.reply.resolve(nullptr);
    }

    void dialog_command(CommandCall call) {
        with_window(std::move(call), [](Window& window, const CommandCall& c) {
            std::optional<std::string> start;
            if (auto* p = c.args.if_contains("defaultPath"); p && p->is_string()) start = text_to_name(p->as_string());
            std::string title = "Choose a folder";
            if (auto* t = c.args.if_contains("title"); t && t->is_string()) title = t->as_string();
            auto reply = c.reply;
            window.pick_folder(title, start, [reply](std::optional<std::string> chosen) {
                if (chosen) reply.resolve(json::value(name_to_text(*chosen)));
                else reply.resolve(nullptr);
            });
        });
    }

    void with_window(CommandCall call, void (*action)(Window&, const CommandCall&)) {
        Window* window = context().window();
        if (!window) return void(call.reply.reject("`" + call.cmd + "` needs the application window, which this host has not"));
        action(*window, call);
    }

    std::unique_ptr<FsScope> scope_;
    std::optional<ShellScope> shell_scope_;
};

}  // namespace

std::unique_ptr<Service> make_page_api() { return std::make_unique<PageApi>(); }

}  // namespace qs
