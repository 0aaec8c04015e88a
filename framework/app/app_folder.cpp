#include "app/app_folder.hpp"

#include "core/os_error.hpp"
#include "services/store/atomic_write.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms kNotOwner = fs::perms::group_all | fs::perms::others_all;

Result<void> make_owner_only(const fs::path& path, fs::file_status status) {
    if ((status.permissions() & kNotOwner) == fs::perms::none) return {};
    std::error_code ec;
    fs::permissions(path, kNotOwner, fs::perm_options::remove | fs::perm_options::nofollow, ec);
    if (ec) return fail("cannot make " + path.string() + " owner-only: " + os_error_text(ec.value()));
    return {};
}

}  // namespace

Result<void> prepare_app_folder(const fs::path& given) {
    if (auto made = make_private_folders(given); !made) return made;
    std::error_code ec;
    // A folder kept elsewhere and linked into place is the folder the link points to;
    // the link itself has no mode of its own.
    fs::path folder = fs::canonical(given, ec);
    if (ec) return fail("cannot read " + given.string() + ": " + os_error_text(ec.value()));
    // The folder first: once it is owner-only, nobody else can change what is below it.
    fs::file_status top = fs::status(folder, ec);
    if (ec) return fail("cannot read " + folder.string() + ": " + os_error_text(ec.value()));
    if (auto done = make_owner_only(folder, top); !done) return done;

    // Links to folders are not followed, so the walk stays inside.
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        fs::file_status status = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_symlink(status)) continue;
        if (auto done = make_owner_only(it->path(), status); !done) return done;
    }
    if (ec) return fail("cannot go through " + folder.string() + ": " + os_error_text(ec.value()));
    return {};
}

}  // namespace qs
