#pragma once
// "fs-extra": existence and metadata of a path, links followed; and for the folder
// scans, the stamps of a folder's files, the newest change below a folder and the
// presence of many paths at once (true, false when gone, null when it can't be told).
#include <optional>
#include <string>

#include "services/service.hpp"

namespace qs {

// The metadata object the page reads: times in milliseconds since 1970 (0 when the
// file system keeps no such time or it lies before 1970), sizes in bytes.
Result<json::object> file_metadata(const std::string& path);

// True when the metadata can be read; fails only for a path that cannot be a path.
Result<bool> path_exists(const std::string& path);

// Whether the path is there: true, false when it is gone (no such entry, or a file where
// a folder would be on the way), or nothing when the system can't tell (no permission on
// a folder on the way, a path too long, an I/O error). What removes a file's copy from
// the service because the file is gone must take only false for gone.
Result<std::optional<bool>> path_presence(const std::string& path);

class FileInfoService final : public Service {
public:
    FileInfoService();
};

}  // namespace qs
