#include "services/autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "app/context.hpp"
#include "core/os_error.hpp"
#include "core/read_file.hpp"
#include "services/store/atomic_write.hpp"

namespace qs {
namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";

std::string trim(std::string_view text) {
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

std::string exec_argument(const std::string& arg) {
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    if (arg.find_first_of(reserved) == std::string::npos) return arg;
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // Desktop entry values escape backslashes once more.
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

namespace {

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Key and value of a "Key=Value" line of the main group, or nothing.
std::optional<std::pair<std::string, std::string>> key_value(const std::string& line) {
    auto eq = line.find('=');
    if (eq == std::string::npos || line.starts_with('#')) return std::nullopt;
    return std::pair{trim(std::string_view(line).substr(0, eq)), trim(std::string_view(line).substr(eq + 1))};
}

bool switched_off(const std::string& key, const std::string& value) {
    return (key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false");
}

std::string running_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

}  // namespace

AutostartService::AutostartService(std::string app_name, std::vector<std::string> args)
    : Service("autostart"), app_name_(std::move(app_name)), args_(std::move(args)) {
    auto run = [this](auto step) {
        return [this, step](CommandCall call) {
            context().run_blocking([this, step, call = std::move(call)] {
                auto result = (this->*step)();
                if (!result) return void(call.reply.reject(result.error()));
                if constexpr (std::is_same_v<decltype(result), Result<bool>>)
                    call.reply.resolve(*result);
                else
                    call.reply.resolve(nullptr);
            });
        };
    };
    command("enable", run(&AutostartService::enable));
    command("disable", run(&AutostartService::disable));
    command("is_enabled", run(&AutostartService::is_enabled));
}

Result<void> AutostartService::setup(AppContext& context) {
    Service::setup(context);
    program_ = running_executable();
    entry_path_ = user_config_dir() / "autostart" / (app_name_ + ".desktop");
    return {};
}

std::string AutostartService::exec_line() const {
    std::string line = "Exec=" + exec_argument(program_);
    for (const auto& arg : args_) line += " " + exec_argument(arg);
    return line;
}

Result<void> AutostartService::enable() const {
    std::vector<std::string> lines;
    if (std::filesystem::exists(entry_path_)) {
        auto text = read_whole_file(entry_path_);
        if (!text) return fail(text.error());
        lines = split_lines(*text);
    }
    // Keep a person's own keys; set Exec, add what a valid entry needs, drop the off mark.
    bool in_group = false, has_group = false, has_exec = false, has_type = false, has_name = false;
    std::vector<std::string> out;
    size_t group_end = 0;
    for (const auto& line : lines) {
        std::string trimmed = trim(line);
        if (trimmed.starts_with('[')) {
            in_group = trimmed == kGroup;
            has_group = has_group || in_group;
        }
        if (in_group) {
            if (auto kv = key_value(trimmed)) {
                if (switched_off(kv->first, kv->second)) continue;
                if (kv->first == "Exec") {
                    if (has_exec) continue;
                    has_exec = true;
                    out.push_back(exec_line());
                    group_end = out.size();
                    continue;
                }
                has_type = has_type || kv->first == "Type";
                has_name = has_name || kv->first == "Name";
            }
        }
        out.push_back(line);
        if (in_group && !trimmed.empty()) group_end = out.size();
    }
    if (!has_group) {
        out.insert(out.begin(), std::string(kGroup));
        group_end = 1;
    }
    std::vector<std::string> missing;
    if (!has_type) missing.push_back("Type=Application");
    if (!has_name) missing.push_back("Name=" + app_name_);
    if (!has_exec) missing.push_back(exec_line());
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(group_end), missing.begin(), missing.end());

    std::string text;
    for (const auto& line : out) text += line + "\n";
    // The autostart folder is the desktop's, so it gets the usual mode rather than an owner-only one.
    std::error_code ec;
    std::filesystem::create_directories(entry_path_.parent_path(), ec);
    if (ec) return fail(os_error_text(ec.value()));
    // Desktop sessions read the entry as any file of the user's configuration.
    return write_file_atomically(entry_path_, text, 0644);
}

Result<void> AutostartService::disable() const {
    if (::unlink(entry_path_.c_str()) != 0) return fail(os_error_text(errno));
    return {};
}

Result<bool> AutostartService::is_enabled() const {
    auto text = read_whole_file(entry_path_);
    if (!text) return false;
    bool in_group = false, has_exec = false, off = false;
    for (const auto& line : split_lines(*text)) {
        std::string trimmed = trim(line);
        if (trimmed.starts_with('[')) in_group = trimmed == kGroup;
        if (!in_group) continue;
        if (auto kv = key_value(trimmed)) {
            has_exec = has_exec || (kv->first == "Exec" && !kv->second.empty());
            off = off || switched_off(kv->first, kv->second);
        }
    }
    return has_exec && !off;
}

}  // namespace qs
