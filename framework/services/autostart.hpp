#pragma once
// Start at login as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<name>.desktop
// whose Exec line starts the program with the registered arguments. The desktop's
// "switched off by the user" mark is Hidden=true or X-GNOME-Autostart-enabled=false.
#include <filesystem>
#include <string>
#include <vector>

#include "services/service.hpp"

namespace qs {

// An argument as written in an Exec line: quoted when it holds a reserved character
// (a path with a blank would otherwise be split in two), then escaped as a desktop
// entry value.
std::string exec_argument(const std::string& arg);

class AutostartService final : public Service {
public:
    AutostartService(std::string app_name, std::vector<std::string> args);

    Result<void> setup(AppContext& context) override;

    // The steps behind the commands, callable directly (tests).
    Result<void> enable() const;
    Result<void> disable() const;
    Result<bool> is_enabled() const;

    const std::filesystem::path& entry_path() const { return entry_path_; }
    std::string exec_line() const;

private:
    std::string app_name_;
    std::vector<std::string> args_;
    std::string program_;
    std::filesystem::path entry_path_;
};

}  // namespace qs
