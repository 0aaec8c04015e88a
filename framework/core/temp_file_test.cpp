#include "core/temp_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

namespace qs {
namespace {

namespace fs = std::filesystem;

TEST(TempFile, MadeBesideItsFileOwnerOnlyAndRecognisedAsTemporary) {
    char pattern[] = "/tmp/qs-temp-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    auto temp = make_temp_beside(folder / ".settings.dat");
    ASSERT_TRUE(temp) << temp.error();
    EXPECT_EQ(fs::path(temp->path).parent_path(), folder);
    EXPECT_TRUE(is_temp_file_name(fs::path(temp->path).filename().string())) << temp->path;
    struct stat info {};
    ASSERT_EQ(::fstat(temp->fd.get(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    fs::remove_all(folder);
}

// Only what the application itself leaves behind, and only in the folder itself.
TEST(TempFile, StaleTemporaryFilesAreRemovedAndNothingElse) {
    char pattern[] = "/tmp/qs-temp-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    const fs::path elsewhere = folder / "elsewhere";
    fs::create_directories(folder / "sub");
    fs::create_directories(elsewhere);
    auto touch = [](const fs::path& file) { std::ofstream(file) << "{\"token\":\"t\"}"; };

    const std::set<std::string> removed{
        ".settings.dat.tmp-a1B2c3",      "qsdbnew.sqlite.tmp-ZZ09az",     "qsdbnew.sqlite.tmp-ZZ09az-journal",
        "qsdbnew.sqlite.tmp-ZZ09az-wal", "qsdbnew.sqlite.tmp-ZZ09az-shm",
    };
    const std::set<std::string> kept{
        ".settings.dat", "qsdbnew.sqlite", "qsdbnew.sqlite-wal", "x.tmp-abcde",      "x.tmp-abcdefg",
        "x.tmp-abc_ef",  ".tmp-abcdef",    "x.tmp-abcdef.bak",   "x.tmp-abcdef-log", "notes.txt",
    };
    for (const auto& name : removed) touch(folder / name);
    for (const auto& name : kept) touch(folder / name);
    touch(folder / "sub/.settings.dat.tmp-a1B2c3");
    fs::create_directory(folder / "cache.tmp-abcdef");
    touch(elsewhere / "target.tmp-abcdef");
    fs::create_symlink(elsewhere / "target.tmp-abcdef", folder / "link.tmp-abcdef");

    remove_stale_temp_files(folder);

    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
    std::set<std::string> expected = kept;
    expected.insert({"sub", "elsewhere", "cache.tmp-abcdef", "link.tmp-abcdef"});
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(fs::exists(folder / "sub/.settings.dat.tmp-a1B2c3")) << "only the folder itself is swept";
    EXPECT_TRUE(fs::exists(elsewhere / "target.tmp-abcdef")) << "a link is not followed";

    remove_stale_temp_files(folder / "missing");  // no folder yet: nothing to do, nothing fails
    fs::remove_all(folder);
}

}  // namespace
}  // namespace qs
