#include "app/app_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace qs {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppId = "zud.edaduzovuzod.edo";

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/qs-app-folder-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

void make_dir(const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

void make_file(const fs::path& path, mode_t mode) {
    std::ofstream(path) << "x";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Everything at or below `folder` that others than its owner may reach, with its mode.
std::vector<std::string> open_to_others(const fs::path& folder) {
    std::vector<std::string> found;
    auto check = [&](const fs::path& path) {
        mode_t mode = mode_of(path);
        if (!S_ISLNK(mode) && (mode & 077) != 0) found.push_back(path.string() + " " + std::to_string(mode & 0777));
    };
    check(folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) check(entry.path());
    return found;
}

// Starts the stdio host on `data_home` and lets it end at once (its input is empty).
void start_host(const fs::path& data_home, const fs::path& config_home) {
    std::string command = "XDG_DATA_HOME=" + data_home.string() + " XDG_CONFIG_HOME=" + config_home.string() +
                          " " QS_HOST_BIN " </dev/null >/dev/null 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST(AppFolder, AStartLeavesTheFolderAndEverythingBelowOwnerOnly) {
    // An earlier version left the folder, WebKit's folders and a file in them open to everyone.
    auto earlier_version = [](const fs::path& app) {
        make_dir(app / "webkit" / "storage", 0755);
        ASSERT_EQ(::chmod((app / "webkit").c_str(), 0755), 0);
        ASSERT_EQ(::chmod(app.c_str(), 0755), 0);
        make_file(app / "webkit" / "storage" / "salt", 0644);
        make_file(app / "qsdbnew.sqlite", 0644);
    };
    struct Case {
        const char* name;
        bool existing;
    } cases[] = {{"first start", false}, {"start over an earlier version's folder", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        fs::path data_home = home.path() / "data";
        fs::path app = data_home / kAppId;
        if (c.existing) earlier_version(app);

        start_host(data_home, home.path() / "config");

        ASSERT_TRUE(fs::is_directory(app));
        EXPECT_EQ(mode_of(app), 0700u);
        EXPECT_EQ(open_to_others(app), std::vector<std::string>{});
        if (c.existing) {
            EXPECT_EQ(mode_of(app / "qsdbnew.sqlite"), 0600u);
        }
    }
}

TEST(AppFolder, LinksInsideAndWhatTheyPointToStayAsTheyAre) {
    TempDir home;
    fs::path app = home.path() / kAppId;
    fs::path outside = home.path() / "photos";
    make_dir(app, 0755);
    make_dir(outside, 0755);
    make_file(outside / "a.jpg", 0644);
    fs::create_directory_symlink(outside, app / "photos");
    fs::create_symlink(outside / "a.jpg", app / "a.jpg");

    ASSERT_TRUE(prepare_app_folder(app));

    EXPECT_EQ(mode_of(app), 0700u);
    EXPECT_EQ(mode_of(outside), 0755u);
    EXPECT_EQ(mode_of(outside / "a.jpg"), 0644u);
}

// Dotfile managers keep the folder elsewhere and link it into place: what the link
// points to is the folder, and it gets owner-only.
TEST(AppFolder, AFolderThatIsALinkIsMadeOwnerOnlyWhereItPoints) {
    TempDir home;
    fs::path app = home.path() / kAppId;
    fs::path kept = home.path() / "dotfiles" / kAppId;
    make_dir(kept / "webkit", 0755);
    ASSERT_EQ(::chmod(kept.c_str(), 0755), 0);
    make_file(kept / "qsdbnew.sqlite", 0644);
    fs::create_directory_symlink(kept, app);

    auto ready = prepare_app_folder(app);
    ASSERT_TRUE(ready) << ready.error();

    EXPECT_TRUE(fs::is_symlink(app)) << "the link itself stays";
    EXPECT_EQ(mode_of(kept), 0700u);
    EXPECT_EQ(open_to_others(kept), std::vector<std::string>{});
    EXPECT_EQ(mode_of(home.path() / "dotfiles"), 0755u) << "nothing above the folder changes";
}

TEST(AppFolder, AFileInTheFoldersPlaceIsAnError) {
    TempDir home;
    fs::path app = home.path() / kAppId;
    make_file(app, 0644);
    auto ready = prepare_app_folder(app);
    ASSERT_FALSE(ready);
    EXPECT_NE(ready.error().find("Not a directory"), std::string::npos) << ready.error();
}

}  // namespace
}  // namespace qs
