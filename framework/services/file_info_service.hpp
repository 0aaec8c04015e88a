#pragma once
// "fs-extra": existence and metadata of a path, links followed; and for the folder
// scans, the stamps of a folder's files, the newest change below a folder and the
// existence of many paths at once.
#include <string>

#include "services/service.hpp"

namespace qs {

// The metadata object the page reads: times in milliseconds since 1970 (0 when the
// file system keeps no such time or it lies before 1970), sizes in bytes.
Result<json::object> file_metadata(const std::string& path);

// True when the metadata can be read; fails only for a path that cannot be a path.
Result<bool> path_exists(const std::string& path);

class FileInfoService final : public Service {
public:
    FileInfoService();
};

}  // namespace qs
