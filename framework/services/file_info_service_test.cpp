#include "services/file_info_service.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>

#include "app/context.hpp"
#include "core/utf8.hpp"
#include "services/folder_stamps.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

std::uint64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void set_times(const fs::path& path, std::int64_t access_ms, std::int64_t modify_ms) {
    auto ts = [](std::int64_t ms) {
        std::int64_t sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        return timespec{sec, static_cast<long>((ms - sec * 1000) * 1'000'000)};
    };
    timespec times[2] = {ts(access_ms), ts(modify_ms)};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Takes from the calling thread the power to read and search any folder whatever its mode,
// which root has: a mode then stops the thread as it stops every other user.
class WithoutReadingAll {
public:
    WithoutReadingAll() {
        EXPECT_EQ(::syscall(SYS_capget, &header_, saved_), 0);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        EXPECT_EQ(::syscall(SYS_capset, &header_, reduced), 0);
    }
    ~WithoutReadingAll() { ::syscall(SYS_capset, &header_, saved_); }
    WithoutReadingAll(const WithoutReadingAll&) = delete;
    WithoutReadingAll& operator=(const WithoutReadingAll&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

// A folder below `base` whose path is longer than the system takes: it is reached only
// step by step, never by its name. The folders on the way can still be named.
fs::path too_long_folder(const fs::path& base) {
    fs::path path = base;
    int fd = ::open(base.c_str(), O_DIRECTORY);
    auto step = [&](const std::string& name) {
        EXPECT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        int next = ::openat(fd, name.c_str(), O_DIRECTORY);
        ::close(fd);
        fd = next;
        path /= name;
    };
    const std::string name(200, 'd');
    while (path.string().size() + 1 + name.size() + 1 < PATH_MAX) step(name);
    step(std::string(NAME_MAX, 'e'));
    ::close(::openat(fd, "inside.txt", O_CREAT | O_WRONLY, 0644));
    ::close(fd);
    return path;
}

class FileInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qs-fileinfo-XXXXXX";
        dir_ = mkdtemp(pattern);
        context_ = std::make_unique<AppContext>(AppConfig{}, std::vector<std::string>{});
        ASSERT_TRUE(service_.setup(*context_));
    }
    void TearDown() override {
        context_.reset();
        fs::remove_all(dir_);
    }
    fs::path write(const std::string& name, const std::string& text) {
        fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    json::object call(const std::string& command, json::object args) {
        auto answer = std::make_shared<std::promise<std::string>>();
        service_.handle(command,
                        CommandCall{command, std::move(args),
                                    ReplyHandle(1, [answer](std::string m) { answer->set_value(m); })});
        return json::parse(answer->get_future().get()).as_object();
    }

    fs::path dir_;
    std::unique_ptr<AppContext> context_;
    FileInfoService service_;
};

TEST_F(FileInfoTest, FileMetadataCarriesEveryFieldInMilliseconds) {
    std::uint64_t before = now_ms() / 1000 * 1000;  // birth times may be kept to the second only
    auto path = write("report.txt", "twelve bytes");
    set_times(path, 1'700'000'000'123, 1'600'000'000'456);

    auto answer = call("metadata", {{"path", path.string()}});
    ASSERT_TRUE(answer.contains("ok")) << json::serialize(answer);
    const auto& meta = answer.at("ok").as_object();
    std::vector<std::string> keys;
    for (const auto& kv : meta) keys.emplace_back(kv.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"accessedAtMs", "createdAtMs", "modifiedAtMs", "isDir", "isFile",
                                        "isSymlink", "size", "permissions", "fileAttributes"}));
    EXPECT_EQ(meta.at("accessedAtMs").to_number<std::uint64_t>(), 1'700'000'000'123u);
    EXPECT_EQ(meta.at("modifiedAtMs").to_number<std::uint64_t>(), 1'600'000'000'456u);
    // The birth time is either the real one or 0 where the file system keeps none.
    auto created = meta.at("createdAtMs").to_number<std::uint64_t>();
    if (created != 0) {
        EXPECT_GE(created, before);
        EXPECT_LE(created, now_ms());
    }
    EXPECT_EQ(meta.at("isDir"), false);
    EXPECT_EQ(meta.at("isFile"), true);
    EXPECT_EQ(meta.at("isSymlink"), false);
    EXPECT_EQ(meta.at("size").to_number<std::uint64_t>(), 12u);
    EXPECT_EQ(json::serialize(meta.at("permissions")), R"({"readonly":false})");
    EXPECT_EQ(meta.at("fileAttributes").to_number<std::uint32_t>(), 0u);
}

TEST_F(FileInfoTest, FolderAndLinksFollowed) {
    fs::create_directory(dir_ / "sub");
    auto target = write("target.bin", "0123456789");
    fs::create_symlink(target, dir_ / "to-file");
    fs::create_directory_symlink(dir_ / "sub", dir_ / "to-dir");

    fs::create_symlink("/dev/zero", dir_ / "to-device");
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);

    struct Case {
        const char* name;
        bool is_dir, is_file;
    } cases[] = {{"sub", true, false},
                 {"to-file", false, true},
                 {"to-dir", true, false},
                 {"to-device", false, false},
                 {"pipe", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto meta = file_metadata((dir_ / c.name).string());
        ASSERT_TRUE(meta) << meta.error();
        EXPECT_EQ(meta->at("isDir"), c.is_dir);
        EXPECT_EQ(meta->at("isFile"), c.is_file);
        // What is described is the link's target, never the link.
        EXPECT_EQ(meta->at("isSymlink"), false);
    }
    EXPECT_EQ(file_metadata((dir_ / "to-file").string())->at("size").to_number<std::uint64_t>(), 10u);
}

TEST_F(FileInfoTest, ReadonlyWhenNobodyMayWrite) {
    auto path = write("f", "x");
    struct Case {
        fs::perms mode;
        bool readonly;
    } cases[] = {{fs::perms(0644), false},
                 {fs::perms(0444), true},
                 {fs::perms(0200), false},
                 {fs::perms(0464), false},
                 {fs::perms(0000), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        fs::permissions(path, c.mode);
        EXPECT_EQ(file_metadata(path.string())->at("permissions").at("readonly"), c.readonly);
    }
}

TEST_F(FileInfoTest, TimesBefore1970AreZero) {
    auto path = write("old", "x");
    set_times(path, -5'000, -1);
    auto meta = file_metadata(path.string());
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->at("accessedAtMs").to_number<std::uint64_t>(), 0u);
    EXPECT_EQ(meta->at("modifiedAtMs").to_number<std::uint64_t>(), 0u);
}

TEST_F(FileInfoTest, ExistsAndErrorTexts) {
    auto file = write("here", "x");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    struct Case {
        std::string path;
        bool exists;
        std::string error;  // of metadata; empty when it succeeds
    } cases[] = {
        {file.string(), true, ""},
        {dir_.string(), true, ""},
        {(dir_ / "missing").string(), false, "No such file or directory (os error 2)"},
        {(dir_ / "dangling").string(), false, "No such file or directory (os error 2)"},
        {(file / "below-a-file").string(), false, "Not a directory (os error 20)"},
        {"", false, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto exists = call("exists", {{"path", c.path}});
        EXPECT_EQ(json::serialize(exists), json::serialize(json::object{{"id", 1}, {"ok", c.exists}}));
        auto meta = call("metadata", {{"path", c.path}});
        if (c.error.empty())
            EXPECT_TRUE(meta.contains("ok"));
        else
            EXPECT_EQ(meta.at("err"), c.error.c_str());
    }
}

TEST_F(FileInfoTest, RefusesBadArguments) {
    auto file = write("here", "x");
    std::string with_nul = file.string() + std::string(1, '\0') + "tail";
    for (const char* command : {"exists", "metadata"}) {
        SCOPED_TRACE(command);
        // Cut at the NUL the path would name an existing file.
        EXPECT_EQ(call(command, {{"path", with_nul}}).at("err"), "path must not contain a NUL character");
        EXPECT_EQ(call(command, {}).at("err"), "missing required argument `path`");
        EXPECT_EQ(call(command, {{"path", 7}}).at("err"), "argument `path` must be a string");
    }
}

// The folder scans' view of a folder: folders, and files with their own or their link
// target's time and size, by name; nothing else.
TEST_F(FileInfoTest, ListFolderNamesFoldersAndFilesWithTheirStamps) {
    fs::create_directory(dir_ / "sub");
    set_times(write("b.txt", "twelve bytes"), 1'700'000'000'000, 1'600'000'000'456);
    set_times(write("a.txt", ""), 1'700'000'000'000, 1'500'000'000'000);
    fs::create_symlink(dir_ / "b.txt", dir_ / "link-to-file");
    fs::create_directory_symlink(dir_ / "sub", dir_ / "link-to-folder");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    // A name that is not UTF-8 is listed in the page's text form, which names it again.
    set_times(write("not-utf8-\xFF.txt", "x"), 1'700'000'000'000, 1'400'000'000'000);

    auto answer = call("listFolder", {{"path", dir_.string()}});
    ASSERT_TRUE(answer.contains("ok")) << json::serialize(answer);
    auto sub = *file_metadata((dir_ / "sub").string());
    EXPECT_EQ(answer.at("ok"), json::parse(R"([
        {"name":"a.txt","isDir":false,"modifiedAtMs":1500000000000,"size":0},
        {"name":"b.txt","isDir":false,"modifiedAtMs":1600000000456,"size":12},
        {"name":"link-to-file","isDir":false,"modifiedAtMs":1600000000456,"size":12},
        {"name":"not-utf8-\uEFFF.txt","isDir":false,"modifiedAtMs":1400000000000,"size":1},
        {"name":"sub","isDir":true,"modifiedAtMs":)" + json::serialize(sub.at("modifiedAtMs")) +
                                                R"(,"size":)" + json::serialize(sub.at("size")) + R"(}
    ])"));

    for (const auto& [path, error] : std::vector<std::pair<std::string, std::string>>{
             {(dir_ / "missing").string(), "No such file or directory (os error 2)"},
             {(dir_ / "a.txt").string(), "Not a directory (os error 20)"}}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(call("listFolder", {{"path", path}}).at("err"), error.c_str());
    }
}

TEST_F(FileInfoTest, NewestChangeLooksAtTheWholeTreeButSkippedNames) {
    using namespace std::chrono;
    auto changed_ms = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0);
        return static_cast<std::uint64_t>(info.st_ctim.tv_sec) * 1000 + info.st_ctim.tv_nsec / 1'000'000;
    };
    // Until the clock the file system stamps with has moved on past `ms`.
    auto after = [&](std::uint64_t ms) {
        for (auto probe = dir_.parent_path() / (dir_.filename().string() + "-clock");; std::this_thread::yield()) {
            std::ofstream(probe) << "x";
            bool later = changed_ms(probe) > ms;
            fs::remove(probe);
            if (later) return;
        }
    };
    auto newest = [&](json::array skip) {
        auto answer = call("newestChange", {{"path", dir_.string()}, {"skipPrefixes", std::move(skip)}});
        EXPECT_TRUE(answer.contains("ok")) << json::serialize(answer);
        return answer.at("ok").to_number<std::uint64_t>();
    };

    fs::create_directories(dir_ / "a" / "b" / "c");
    fs::create_directories(dir_ / ".git" / "objects");
    fs::create_directories(dir_ / "~old");
    write("top.txt", "1");
    after(changed_ms(dir_ / "top.txt"));
    // A file written deep below, its time set back: its status change still counts.
    auto deep = write("a/b/c/deep.txt", "2");
    set_times(deep, 1'000, 1'000);
    EXPECT_EQ(newest({}), changed_ms(deep));

    after(changed_ms(deep));
    write(".git/objects/x", "3");
    write("~old/y", "4");
    EXPECT_EQ(newest({".", "~"}), changed_ms(deep)) << "hidden and temporary names are left out";
    EXPECT_EQ(newest({}), std::max(changed_ms(dir_ / ".git" / "objects" / "x"), changed_ms(dir_ / "~old" / "y")));

    after(newest({}));
    fs::remove(dir_ / "top.txt");
    EXPECT_EQ(newest({".", "~"}), changed_ms(dir_)) << "a name taken away changes its folder";

    EXPECT_EQ(call("newestChange", {{"path", (dir_ / "gone").string()}}).at("err"), "No such file or directory (os error 2)");
    EXPECT_EQ(call("newestChange", {{"path", dir_.string()}, {"skipPrefixes", "."}}).at("err"),
              "argument `skipPrefixes` must be a list of strings");
}

TEST_F(FileInfoTest, ExistsEachAnswersForEveryPathInOrder) {
    auto file = write("here", "x");
    auto odd = write("caf\xE9", "x");
    auto unreadable = too_long_folder(dir_) / "inside.txt";
    auto answer = call("existsEach", {{"paths", json::array{file.string(), (dir_ / "gone").string(), dir_.string(),
                                                            name_to_text(odd.string()), unreadable.string()}}});
    EXPECT_EQ(json::serialize(answer), R"({"id":1,"ok":[true,false,true,true,null]})");
    EXPECT_EQ(json::serialize(call("existsEach", {{"paths", json::array{}}})), R"({"id":1,"ok":[]})");

    std::string with_nul = file.string() + std::string(1, '\0') + "tail";
    EXPECT_EQ(call("existsEach", {{"paths", json::array{file.string(), with_nul}}}).at("err"),
              "path must not contain a NUL character");
    EXPECT_EQ(call("existsEach", {}).at("err"), "missing required argument `paths`");
    EXPECT_EQ(call("existsEach", {{"paths", json::array{1}}}).at("err"), "argument `paths` must be a list of strings");
}

// A folder below that can't be read (no permission, a path too long to name it) is left
// out of the newest change with one log line, and whether a path below it is there is
// "can't tell" (null), never "gone": the scans would turn that into deletions.
TEST_F(FileInfoTest, AFolderBelowThatCantBeReadIsLeftOutAndNotTakenForGone) {
    auto locked = [&](const fs::path& top) {
        fs::create_directory(top / "locked");
        std::ofstream(top / "locked" / "inside.txt") << "x";
        fs::permissions(top / "locked", fs::perms::none);
        return top / "locked";
    };
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> unreadable;
    } cases[] = {{"no permission", locked}, {"path too long", too_long_folder}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path top = dir_ / c.name;
        fs::create_directory(top);
        fs::path folder = c.unreadable(top);
        auto readable = write((fs::path(c.name) / "readable.txt").string(), "x");

        WithoutReadingAll as_any_user;
        testing::internal::CaptureStderr();
        auto newest = newest_change(top.string(), {});
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(newest) << newest.error();
        EXPECT_GE(*newest, file_metadata(readable.string())->at("modifiedAtMs").to_number<std::uint64_t>());
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find(folder.string()), std::string::npos) << log;

        std::vector<std::string> paths{readable.string(), (top / "gone.txt").string(), (folder / "inside.txt").string(),
                                       (readable / "below-a-file").string()};
        std::vector<std::optional<bool>> presence;
        for (const auto& path : paths) presence.push_back(*path_presence(path));
        EXPECT_EQ(presence, (std::vector<std::optional<bool>>{true, false, std::nullopt, false}));
    }
    fs::permissions(dir_ / "no permission" / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace qs
