#pragma once
// "fs-extra": existence and metadata of a path, links followed.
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
