#pragma once
// One process per folder: a lock on a file in it, which the system drops when the
// process ends however it ends, so nothing stale is left to clear away. The holder's
// process id is written into the file for the refusal of a second one.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/unique_fd.hpp"

namespace qs {

class FolderLock {
public:
    // The file in the folder that holds the lock.
    static constexpr std::string_view kFileName = ".lock";

    struct Refusal {
        bool held_by_another;  // false: the lock could not be taken at all
        std::string text;
    };
    // Takes the lock of the existing `folder` at once, or says why not.
    static std::expected<FolderLock, Refusal> take(const std::filesystem::path& folder);

private:
    explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace qs
