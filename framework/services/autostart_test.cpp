#include "services/autostart.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/context.hpp"

namespace qs {
namespace {

class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qs-autostart-XXXXXX";
        config_home_ = mkdtemp(pattern);
        setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1);
        context_ = std::make_unique<AppContext>(AppConfig{}, std::vector<std::string>{});
        ASSERT_TRUE(service_.setup(*context_));
    }
    void TearDown() override {
        context_.reset();
        std::filesystem::remove_all(config_home_);
        unsetenv("XDG_CONFIG_HOME");
    }
    std::string entry() const {
        std::ifstream in(service_.entry_path());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void write_entry(const std::string& text) const {
        std::filesystem::create_directories(service_.entry_path().parent_path());
        std::ofstream(service_.entry_path()) << text;
    }

    std::filesystem::path config_home_;
    std::unique_ptr<AppContext> context_;
    AutostartService service_{"QuillsafeDrive", {"--quiet"}};
};

TEST_F(AutostartTest, EnableWritesAnEntryStartingTheProgramQuietly) {
    EXPECT_EQ(service_.entry_path(), config_home_ / "autostart" / "QuillsafeDrive.desktop");
    EXPECT_EQ(service_.is_enabled().value(), false);

    ASSERT_TRUE(service_.enable());
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(entry(), "[Desktop Entry]\nType=Application\nName=QuillsafeDrive\nExec=" + self + " --quiet\n");
    EXPECT_EQ(service_.is_enabled().value(), true);

    ASSERT_TRUE(service_.disable());
    EXPECT_FALSE(std::filesystem::exists(service_.entry_path()));
    EXPECT_EQ(service_.is_enabled().value(), false);
    auto again = service_.disable();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "No such file or directory (os error 2)");
}

TEST_F(AutostartTest, IsEnabledReadsTheEntryAsTheDesktopDoes) {
    struct Case {
        const char* name;
        const char* text;
        bool enabled;
    };
    const Case cases[] = {
        {"stale path", "[Desktop Entry]\nType=Application\nExec=/gone/quillsafe --quiet\n", true},
        {"hidden by the user", "[Desktop Entry]\nExec=/x --quiet\nHidden=true\n", false},
        {"switched off in the session", "[Desktop Entry]\nExec=/x --quiet\nX-GNOME-Autostart-enabled=false\n", false},
        {"switched on explicitly", "[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=true\nHidden=false\n", true},
        {"no Exec line", "[Desktop Entry]\nType=Application\n", false},
        {"Exec outside the main group", "[Desktop Action x]\nExec=/x\n", false},
        {"empty file", "", false},
    };
    for (const auto& c : cases) {
        write_entry(c.text);
        EXPECT_EQ(service_.is_enabled().value(), c.enabled) << c.name;
    }
}

TEST_F(AutostartTest, EnableKeepsAPersonsEditsAndClearsTheOffMark) {
    write_entry(
        "# mine\n[Desktop Entry]\nName=My Backup\nExec=/old/path --quiet\nHidden=true\n"
        "X-GNOME-Autostart-Delay=30\n\n[Desktop Action extra]\nExec=/other\n");
    EXPECT_EQ(service_.is_enabled().value(), false);
    ASSERT_TRUE(service_.enable());
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(entry(),
              "# mine\n[Desktop Entry]\nName=My Backup\nExec=" + self +
                  " --quiet\nX-GNOME-Autostart-Delay=30\nType=Application\n\n[Desktop Action extra]\nExec=/other\n");
    EXPECT_EQ(service_.is_enabled().value(), true);
}

TEST(ExecArgument, QuotesOnlyWhatTheDesktopWouldSplitOrExpand) {
    EXPECT_EQ(exec_argument("/opt/quillsafe/quillsafe"), "/opt/quillsafe/quillsafe");
    EXPECT_EQ(exec_argument("--quiet"), "--quiet");
    EXPECT_EQ(exec_argument("/home/a b/quillsafe"), "\"/home/a b/quillsafe\"");
    // Inside quotes $ is escaped with a backslash, which the value escaping doubles.
    EXPECT_EQ(exec_argument("/x/$y"), "\"/x/\\\\$y\"");
}

TEST_F(AutostartTest, TheEntryIsReadableByTheDesktopAndNoTemporaryFileStays) {
    ASSERT_TRUE(service_.enable());
    auto perms = std::filesystem::status(service_.entry_path()).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::mask, std::filesystem::perms(0644));
    size_t files = 0;
    for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(service_.entry_path().parent_path()))
        ++files;
    EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace qs
