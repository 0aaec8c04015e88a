#pragma once
// What the folder scans need of a tree, read in the host: the files of one folder with
// their stamps, and the newest change anywhere below a folder.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace qs {

// The folders and files directly in `path`, by name: {name, isDir, modifiedAtMs, size}.
// A link to a file is listed with its target's time and size; links to anything else,
// devices, pipes and sockets are left out, and so is an entry whose metadata can't be
// read. Names are in the page's text form (name_to_text). Fails when the folder can't be read.
Result<json::array> list_folder(const std::string& path);

// The newest status-change time (milliseconds since 1970) of `path` and of everything
// below it, links not followed. Entries whose name starts with one of `skip_prefixes`
// are left out with everything below them, and so is a folder below that can't be read,
// with a log line naming it. Fails when `path` itself can't be read.
Result<std::uint64_t> newest_change(const std::string& path, const std::vector<std::string>& skip_prefixes);

}  // namespace qs
