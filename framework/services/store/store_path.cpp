#include "services/store/store_path.hpp"

#include <string>

#include "core/folder_path.hpp"

namespace qs {

Result<std::filesystem::path> resolve_store_path(const std::filesystem::path& app_data_dir,
                                                 std::string_view relative) {
    auto file = file_in_folder(app_data_dir, relative);
    if (!file) return fail("store path `" + std::string(relative) + "` " + file.error());
    return file;
}

}  // namespace qs
