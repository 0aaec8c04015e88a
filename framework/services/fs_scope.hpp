#pragma once
// The file-system scope: glob patterns with folder variables ($HOME, $DATA, …),
// where "*" matches within one path component and "**" across components.
#include <string>
#include <vector>

namespace qs {

class FsScope {
public:
    FsScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
            const std::string& app_data_dir);
    bool allows(const std::string& path) const;

private:
    std::vector<std::string> allow_;
    std::vector<std::string> deny_;
};

bool glob_match(std::string_view pattern, std::string_view path);

}  // namespace qs
