#pragma once
// Which service owns which file of the application folder. A service claims the
// files it writes before it writes them; a file another service holds is refused,
// so that one service never writes over another's files (the settings store over
// the database, say). Safe from any thread.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

class FileOwners {
public:
    // Claims all of `files` for `owner`, or none of them: when one is held by another
    // owner, answers that owner's name.
    std::optional<std::string> claim(const std::vector<std::filesystem::path>& files, std::string_view owner);

private:
    std::mutex mutex_;
    std::map<std::filesystem::path, std::string> owners_;
};

}  // namespace qs
