#include "core/file_owners.hpp"

namespace qs {

std::optional<std::string> FileOwners::claim(const std::vector<std::filesystem::path>& files,
                                             std::string_view owner) {
    std::lock_guard lock(mutex_);
    for (const auto& file : files)
        if (auto found = owners_.find(file); found != owners_.end() && found->second != owner)
            return found->second;
    for (const auto& file : files) owners_.emplace(file, owner);
    return std::nullopt;
}

}  // namespace qs
