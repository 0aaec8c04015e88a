#include "core/folder_path.hpp"

namespace qs {

Result<std::filesystem::path> file_in_folder(const std::filesystem::path& folder, std::string_view relative) {
    if (relative.empty()) return fail("is empty");
    if (relative.find('\0') != std::string_view::npos) return fail("contains a NUL character");
    std::filesystem::path path(relative);
    if (path.is_absolute()) return fail("must be relative to the application folder");
    for (const auto& part : path)
        if (part == "..") return fail("must not leave the application folder");
    std::filesystem::path normal = path.lexically_normal();
    // "a/" or "." name a folder, not a file.
    if (normal.empty() || normal == "." || !normal.has_filename()) return fail("does not name a file");
    return folder / normal;
}

}  // namespace qs
