#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/testing/command_call.hpp"
#include "commands/testing/loopback_http_server.hpp"
#include "core/utf8.hpp"

namespace qs {
namespace {

using testing::call_command;
using testing::TempDir;

void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds) {
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(DispatchCommand, UnknownNamesAreRejectedWithTheNameAsReceived) {
    for (std::string name : std::initializer_list<std::string>{
             "get_last_modified_dat", "get_last_modified_datex", "Get_last_modified_date", "DAV_PUT_FILE",
             "dav_put_fil", "dav_put_file ", std::string("dav_put_file\0", 13), ""}) {
        auto answer = call_command(name, {{"folderPath", "/"}});
        EXPECT_FALSE(answer.ok) << name;
        EXPECT_EQ(answer.error, "command " + name + " not found");
    }
    EXPECT_EQ(call_command("", {}).error, "command  not found");
}

TEST(DispatchCommand, ArgumentErrorsNameKeyCommandAndReason) {
    const std::string prefix = "invalid args `folderPath` for command `get_last_modified_date`: ";
    struct Case {
        json::object args;
        std::string reason;
    };
    const Case cases[] = {
        {{}, "command get_last_modified_date missing required key folderPath"},
        {{{"folderpath", "/"}}, "command get_last_modified_date missing required key folderPath"},
        {{{"folderPath", nullptr}}, "invalid type: null, expected a string"},
        {{{"folderPath", 5}}, "invalid type: integer `5`, expected a string"},
        {{{"folderPath", -5}}, "invalid type: integer `-5`, expected a string"},
        {{{"folderPath", 1.5}}, "invalid type: floating point `1.5`, expected a string"},
        {{{"folderPath", 2.0}}, "invalid type: floating point `2.0`, expected a string"},
        {{{"folderPath", true}}, "invalid type: boolean `true`, expected a string"},
        {{{"folderPath", json::array{"/"}}}, "invalid type: sequence, expected a string"},
        {{{"folderPath", json::object{{"a", 1}}}}, "invalid type: map, expected a string"},
    };
    for (const auto& c : cases) {
        auto answer = call_command("get_last_modified_date", c.args);
        EXPECT_FALSE(answer.ok) << json::serialize(c.args);
        EXPECT_EQ(answer.error, prefix + c.reason);
    }
}

TEST(GetLastModifiedDate, AnswersWholeSecondsOfTheFolderFileOrLinkTarget) {
    TempDir dir;
    auto folder = dir.path() / "folder";
    std::filesystem::create_directory(folder);
    auto file = dir.write("file.txt", "x");
    std::filesystem::create_symlink(file, dir.path() / "link");
    auto latin1 = dir.path() / "d\xE9j\xE0";  // a name that is not UTF-8
    std::filesystem::create_directory(latin1);
    set_mtime(latin1, 1'400'000'000, 0);
    set_mtime(folder, 1'700'000'000, 900'000'000);  // nine tenths past: truncated, not rounded
    set_mtime(file, 1'600'000'000, 0);
    set_mtime(dir.path(), 1'500'000'000, 999'999'999);

    struct Case {
        std::filesystem::path path;
        std::uint64_t seconds;
    };
    for (const auto& c :
         {Case{folder, 1'700'000'000}, Case{file, 1'600'000'000}, Case{dir.path() / "link", 1'600'000'000},
          Case{dir.path(), 1'500'000'000}, Case{dir.path() / "folder" / ".." / "folder", 1'700'000'000},
          Case{latin1, 1'400'000'000}}) {
        // Paths come in the text form the page holds names in.
        auto answer = call_command("get_last_modified_date", {{"folderPath", name_to_text(c.path.string())}});
        ASSERT_TRUE(answer.ok) << c.path << ": " << answer.error;
        ASSERT_TRUE(answer.value.is_uint64() || answer.value.is_int64());
        EXPECT_EQ(answer.value.to_number<std::uint64_t>(), c.seconds) << c.path;
    }
}

TEST(GetLastModifiedDate, FailuresAreAnsweredWithTheirTexts) {
    TempDir dir;
    auto file = dir.write("file.txt", "x");
    auto old_file = dir.write("old.txt", "x");
    set_mtime(old_file, -86'400, 0);
    auto just_before = dir.write("just-before.txt", "x");
    set_mtime(just_before, -1, 500'000'000);  // half a second before 1970

    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {(dir.path() / "missing").string(), "No such file or directory (os error 2)"},
        {(dir.path() / "missing" / "deeper").string(), "No such file or directory (os error 2)"},
        {(file / "below-a-file").string(), "Not a directory (os error 20)"},
        {"", "No such file or directory (os error 2)"},
        {old_file.string(), "second time provided was later than self"},
        {just_before.string(), "second time provided was later than self"},
        // The system would read only up to the NUL, i.e. another path.
        {dir.path().string() + std::string("\0/missing", 9),
         "paths passed to the operating system cannot contain NULs"},
    };
    for (const auto& c : cases) {
        auto answer = call_command("get_last_modified_date", {{"folderPath", c.path}});
        EXPECT_FALSE(answer.ok) << c.path;
        EXPECT_EQ(answer.error, c.error) << c.path;
    }
}

TEST(DispatchCommand, UploadIsHandedOverAndAnsweredLaterWhileOtherCallsAreRouted) {
    TempDir dir;
    auto file = dir.write("a.txt", "abc");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    testing::LoopbackHttpServer server([&](const testing::ReceivedRequest&, int) {
        released.wait_for(
            std::chrono::seconds(10));  // bounded, so a blocking router fails instead of hanging
        return testing::Reply{testing::http_response("200 OK", "stored")};
    });

    auto upload = testing::start_command("dav_put_file", {{"accessToken", "t"},
                                                          {"url", server.url("/up")},
                                                          {"filePath", file.string()},
                                                          {"parentId", "1"},
                                                          {"relativePath", ""},
                                                          {"filename", "a.txt"}});
    EXPECT_FALSE(upload.answered());
    auto other = call_command("get_last_modified_date", {{"folderPath", dir.path().string()}});
    EXPECT_TRUE(other.ok);
    EXPECT_FALSE(upload.answered());
    release.set_value();
    auto answer = upload.wait();
    EXPECT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.text(), "stored");
}

}  // namespace
}  // namespace qs
