#include "services/store/store_path.hpp"

#include <string>

namespace qs {

Result<std::filesystem::path> resolve_store_path(const std::filesystem::path& app_data_dir,
                                                 std::string_view relative) {
    auto refuse = [&](std::string_view why) {
        return fail("store path `" + std::string(relative) + "` " + std::string(why));
    };
    if (relative.empty()) return refuse("is empty");
    if (relative.find('\0') != std::string_view::npos) return refuse("contains a NUL character");
    std::filesystem::path path(relative);
    if (path.is_absolute()) return refuse("must be relative to the application folder");
    for (const auto& part : path)
        if (part == "..") return refuse("must not leave the application folder");
    std::filesystem::path normal = path.lexically_normal();
    // "a/" or "." name a folder, not a file.
    if (normal.empty() || normal == "." || !normal.has_filename()) return refuse("does not name a file");
    return app_data_dir / normal;
}

}  // namespace qs
