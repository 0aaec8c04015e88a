#include "services/fs_scope.hpp"

#include <cstdlib>
#include <map>

#include "app/context.hpp"

namespace qs {
namespace {

std::string expand(const std::string& pattern, const std::map<std::string, std::string>& vars) {
    if (!pattern.starts_with("$")) return pattern;
    auto end = pattern.find('/');
    auto name = pattern.substr(0, end);
    auto found = vars.find(name);
    if (found == vars.end()) return pattern;
    return found->second + (end == std::string::npos ? "" : pattern.substr(end));
}

std::string xdg_user_dir(const std::string& home, const char* fallback) {
    return home + "/" + fallback;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view path) {
    if (pattern.empty()) return path.empty();
    if (pattern.starts_with("**")) {
        std::string_view rest = pattern.substr(2);
        for (size_t i = 0; i <= path.size(); ++i)
            if (glob_match(rest, path.substr(i))) return true;
        return false;
    }
    if (pattern.front() == '*') {
        std::string_view rest = pattern.substr(1);
        for (size_t i = 0; i <= path.size(); ++i) {
            if (glob_match(rest, path.substr(i))) return true;
            if (i < path.size() && path[i] == '/') break;
        }
        return false;
    }
    if (path.empty() || (pattern.front() != '?' && pattern.front() != path.front())) return false;
    if (pattern.front() == '?' && path.front() == '/') return false;
    return glob_match(pattern.substr(1), path.substr(1));
}

FsScope::FsScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                 const std::string& app_data_dir) {
    const char* home_env = std::getenv("HOME");
    std::string home = home_env ? home_env : "/";
    std::map<std::string, std::string> vars{
        {"$HOME", home},
        {"$DOCUMENT", xdg_user_dir(home, "Documents")},
        {"$DOWNLOAD", xdg_user_dir(home, "Downloads")},
        {"$APPDATA", app_data_dir},
        {"$DATA", user_data_dir().string()},
    };
    for (const auto& p : allow) allow_.push_back(expand(p, vars));
    for (const auto& p : deny) deny_.push_back(expand(p, vars));
}

bool FsScope::allows(const std::string& path) const {
    for (const auto& p : deny_)
        if (glob_match(p, path)) return false;
    for (const auto& p : allow_)
        if (glob_match(p, path)) return true;
    return false;
}

}  // namespace qs
