#include "services/store/store_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "services/store/store_path.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

class StoreFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qs-store-XXXXXX";
        root_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root_); }

    static std::string contents(const fs::path& file) {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
    static unsigned mode(const fs::path& file) {
        struct stat info {};
        EXPECT_EQ(stat(file.c_str(), &info), 0) << file;
        return info.st_mode & 07777;
    }

    fs::path root_;
};

TEST(StorePath, KeepsThePathInsideTheApplicationFolder) {
    const fs::path app = "/data/app";
    EXPECT_EQ(resolve_store_path(app, ".settings.dat").value(), app / ".settings.dat");
    EXPECT_EQ(resolve_store_path(app, "./sub//a.dat").value(), app / "sub/a.dat");

    struct Refused {
        std::string path;
        std::string why;
    };
    for (const auto& [path, why] : std::vector<Refused>{
             {"", "is empty"},
             {"/etc/passwd", "must be relative to the application folder"},
             {"../.settings.dat", "must not leave the application folder"},
             {"sub/../../x", "must not leave the application folder"},
             {"sub/..", "must not leave the application folder"},
             {".", "does not name a file"},
             {"sub/", "does not name a file"},
             {std::string("a\0b", 3), "contains a NUL character"},
         }) {
        auto resolved = resolve_store_path(app, path);
        ASSERT_FALSE(resolved) << path;
        EXPECT_EQ(resolved.error(), "store path `" + path + "` " + why);
    }
}

TEST_F(StoreFileTest, AnUnusableFileGivesAnEmptyStoreAndIsReplacedByTheNextSave) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string error;  // empty: any parse error
    };
    std::vector<Case> cases{
        {"missing", [](const fs::path&) {}, "No such file or directory (os error 2)"},
        {"folder", [](const fs::path& f) { fs::create_directory(f); }, "Is a directory (os error 21)"},
        {"array", [](const fs::path& f) { write(f, R"(["currentUser"])"); },
         "the file does not hold a JSON object"},
        {"truncated", [](const fs::path& f) { write(f, R"({"currentUser":"al)"); }, ""},
        {"empty", [](const fs::path& f) { write(f, ""); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = root_ / (c.name + ".dat");
        c.make(file);
        auto read = read_store_file(file);
        ASSERT_FALSE(read);
        if (c.error.empty())
            EXPECT_FALSE(read.error().empty());
        else
            EXPECT_EQ(read.error(), c.error);

        StoreFile store(file);
        EXPECT_TRUE(store.get("currentUser").is_null());
        if (c.name == "folder") continue;  // a folder can't be replaced by a file
        store.set("currentUser", "alice");
        ASSERT_TRUE(store.save());
        EXPECT_EQ(contents(file), R"({"currentUser":"alice"})");
    }
}

TEST_F(StoreFileTest, SaveWritesCompactJsonOwnerOnlyAndKeepsWhatWasOnDisk) {
    fs::path folder = root_ / "a" / "b";
    fs::path file = folder / ".settings.dat";
    {
        StoreFile first(file);
        first.set("accounts", R"(["alice"])");
        first.set("alice", json::object{{"loginName", "alice"}, {"avatar", ""}});
        ASSERT_TRUE(first.save());
    }
    EXPECT_EQ(contents(file), R"({"accounts":"[\"alice\"]","alice":{"loginName":"alice","avatar":""}})");
    EXPECT_EQ(mode(root_ / "a"), 0700u);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(file), 0600u);

    // A file left readable by others becomes owner-only with the next save, and
    // a second instance starts from what the first one wrote.
    fs::permissions(file, fs::perms(0644));
    StoreFile second(file);
    EXPECT_EQ(second.get("accounts"), json::value(R"(["alice"])"));
    EXPECT_TRUE(second.remove("accounts"));
    EXPECT_FALSE(second.remove("accounts"));
    ASSERT_TRUE(second.save());
    EXPECT_EQ(contents(file), R"({"alice":{"loginName":"alice","avatar":""}})");
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "temporary file left behind";
}

TEST_F(StoreFileTest, AFailedSaveKeepsTheChangeForTheNextOne) {
    // A regular file where the folder should be: fails for root as well.
    fs::path blocker = root_ / "app";
    write(blocker, "");
    StoreFile store(blocker / ".settings.dat");
    store.set("currentUser", "alice");

    auto saved = store.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Failed to save store " + (blocker / ".settings.dat").string() +
                                 ": cannot create folder " + blocker.string() +
                                 ": Not a directory (os error 20)");
    EXPECT_EQ(store.get("currentUser"), json::value("alice"));

    fs::remove(blocker);
    ASSERT_TRUE(store.save());
    EXPECT_EQ(contents(blocker / ".settings.dat"), R"({"currentUser":"alice"})");
}

TEST_F(StoreFileTest, SaveIfChangedLeavesAnUnchangedFileAlone) {
    fs::path file = root_ / ".settings.dat";
    write(file, "{corrupt");
    StoreFile store(file);
    EXPECT_TRUE(store.get("currentUser").is_null());
    EXPECT_FALSE(store.remove("currentUser"));
    ASSERT_TRUE(store.save_if_changed());
    EXPECT_EQ(contents(file), "{corrupt") << "a file we could not read must not be emptied on exit";

    store.set("currentUser", "alice");
    ASSERT_TRUE(store.save_if_changed());
    EXPECT_EQ(contents(file), R"({"currentUser":"alice"})");
}

TEST_F(StoreFileTest, ConcurrentStepsLoseNothing) {
    fs::path file = root_ / ".settings.dat";
    StoreFile store(file);
    std::vector<std::jthread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&store, t] {
            for (int i = 0; i < 40; ++i) {
                store.set("k" + std::to_string(t) + "-" + std::to_string(i), i);
                if (i % 10 == 0) {
                    EXPECT_TRUE(store.save());
                }
            }
        });
    workers.clear();
    ASSERT_TRUE(store.save());
    auto read = read_store_file(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 320u);
}

}  // namespace
}  // namespace qs
