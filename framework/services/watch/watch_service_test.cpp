#include "services/watch/watch_service.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "app/context.hpp"
#include "core/utf8.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Event {
    std::string name;
    std::string type;  // the `type` as compact JSON
    std::vector<std::string> paths;
    json::object attrs;
};

// Collects the page events the service sends, from any thread.
class CollectingSink final : public EventSink {
public:
    void emit(std::string message) override {
        auto m = json::parse(message).as_object();
        const auto& payload = m.at("payload").as_object();
        Event e{std::string(m.at("event").as_string()),
                json::serialize(payload.at("type")),
                {},
                payload.at("attrs").as_object()};
        for (const auto& p : payload.at("paths").as_array()) e.paths.emplace_back(p.as_string());
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
        changed_.notify_all();
    }
    // Waits until an event matching `match` has arrived; answers its index or -1. The bound only
    // ends a hang: a loaded machine under the sanitizers may take seconds per event.
    template <class Match>
    int wait_for(Match match, std::size_t from = 0) {
        std::unique_lock lock(mutex_);
        int found = -1;
        changed_.wait_for(lock, 60s, [&] {
            for (std::size_t i = from; i < events_.size(); ++i)
                if (match(events_[i])) return found = static_cast<int>(i), true;
            return false;
        });
        return found;
    }
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

const std::string kCreateFile = R"({"create":{"kind":"file"}})";
const std::string kCreateFolder = R"({"create":{"kind":"folder"}})";
const std::string kRemoveFile = R"({"remove":{"kind":"file"}})";
const std::string kRemoveFolder = R"({"remove":{"kind":"folder"}})";
const std::string kModifyData = R"({"modify":{"kind":"data","mode":"any"}})";
const std::string kCloseWrite = R"({"access":{"kind":"close","mode":"write"}})";
const std::string kRenameFrom = R"({"modify":{"kind":"rename","mode":"from"}})";
const std::string kRenameBoth = R"({"modify":{"kind":"rename","mode":"both"}})";

auto is(const std::string& type, std::vector<std::string> paths, std::uint32_t id = 7) {
    return
        [=](const Event& e) { return e.name == watch_event_name(id) && e.type == type && e.paths == paths; };
}

class WatchServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qs-watch-XXXXXX";
        base_ = mkdtemp(pattern);
        root_ = (base_ / "root").string();
        outside_ = base_ / "outside";
        fs::create_directories(root_);
        fs::create_directories(outside_);
        context_ = std::make_unique<AppContext>(AppConfig{}, std::vector<std::string>{});
        context_->set_event_sink(sink_);
        service_ = std::make_unique<WatchService>();
        ASSERT_TRUE(service_->setup(*context_));
    }
    void TearDown() override {
        service_->on_exit();
        context_.reset();
        service_.reset();
        fs::remove_all(base_);
    }
    json::object call(const std::string& command, json::object args) {
        auto answer = std::make_shared<std::promise<std::string>>();
        service_->handle(command,
                         CommandCall{command, std::move(args),
                                     ReplyHandle(1, [answer](std::string m) { answer->set_value(m); })});
        return json::parse(answer->get_future().get()).as_object();
    }
    json::object watch(std::uint32_t id, std::vector<std::string> paths, json::value options) {
        json::array list;
        for (auto& p : paths) list.emplace_back(json::string(p));
        return call("watch", {{"id", id}, {"paths", std::move(list)}, {"options", std::move(options)}});
    }
    void watch_root(std::uint32_t id = 7) {
        auto answer = watch(id, {root_}, {{"recursive", true}, {"delayMs", nullptr}});
        ASSERT_TRUE(answer.contains("ok")) << json::serialize(answer);
    }
    std::string in_root(const std::string& rel) const { return root_ + "/" + rel; }
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    fs::path base_, outside_;
    std::string root_;
    std::shared_ptr<CollectingSink> sink_ = std::make_shared<CollectingSink>();
    std::unique_ptr<AppContext> context_;
    std::unique_ptr<WatchService> service_;
};

TEST_F(WatchServiceTest, FileLifeInTheRootGivesCreateModifyCloseWriteRemove) {
    watch_root();
    write(in_root("a.txt"), "hello");
    int close = sink_->wait_for(is(kCloseWrite, {in_root("a.txt")}));
    ASSERT_GE(close, 0);
    int create = sink_->wait_for(is(kCreateFile, {in_root("a.txt")}));
    int modify = sink_->wait_for(is(kModifyData, {in_root("a.txt")}));
    EXPECT_TRUE(create >= 0 && create < modify && modify < close) << create << " " << modify << " " << close;
    // The payload as the page receives it.
    auto e = sink_->events()[close];
    EXPECT_EQ(e.name, "watcher://raw-event/7");
    EXPECT_TRUE(e.attrs.empty());

    fs::remove(in_root("a.txt"));
    EXPECT_GE(sink_->wait_for(is(kRemoveFile, {in_root("a.txt")})), 0);
}

// A name that is not UTF-8 reaches the page as text that names the very same file.
TEST_F(WatchServiceTest, NamesThatAreNotUtf8AreCarriedAsText) {
    const std::string odd = "caf\xE9\xFF.txt";
    fs::create_directories(in_root("d\xE9j\xE0"));
    watch_root();
    write(in_root(odd), "x");
    write(in_root("d\xE9j\xE0/" + odd), "x");
    for (const auto& path : {in_root(odd), in_root("d\xE9j\xE0/" + odd)}) {
        int close = sink_->wait_for(is(kCloseWrite, {name_to_text(path)}));
        ASSERT_GE(close, 0) << path;
        EXPECT_EQ(text_to_name(sink_->events()[close].paths[0]), path);
    }
    // The page names the folder in that text form, too.
    auto answer =
        watch(8, {name_to_text(in_root("d\xE9j\xE0"))}, {{"recursive", true}, {"delayMs", nullptr}});
    ASSERT_TRUE(answer.contains("ok")) << json::serialize(answer);
    write(in_root("d\xE9j\xE0/second"), "x");
    EXPECT_GE(sink_->wait_for(is(kCloseWrite, {name_to_text(in_root("d\xE9j\xE0/second"))}, 8)), 0);
}

TEST_F(WatchServiceTest, RenamesInsideTheTreeGiveFromThenBothWithTheCookie) {
    fs::create_directories(in_root("docs/deep"));
    write(in_root("old.txt"), "x");
    watch_root();

    fs::rename(in_root("old.txt"), in_root("new.txt"));
    int from = sink_->wait_for(is(kRenameFrom, {in_root("old.txt")}));
    int both = sink_->wait_for(is(kRenameBoth, {in_root("old.txt"), in_root("new.txt")}));
    ASSERT_TRUE(from >= 0 && both > from) << from << " " << both;
    auto events = sink_->events();
    EXPECT_EQ(events[from].attrs.at("tracker"), events[both].attrs.at("tracker"));

    // A renamed folder keeps being watched under its new name, its sub-folders too.
    fs::rename(in_root("docs"), in_root("papers"));
    ASSERT_GE(sink_->wait_for(is(kRenameBoth, {in_root("docs"), in_root("papers")})), 0);
    write(in_root("papers/deep/f.txt"), "x");
    EXPECT_GE(sink_->wait_for(is(kCloseWrite, {in_root("papers/deep/f.txt")})), 0);
    // A rename inside is neither a create nor a remove.
    for (const auto& e : sink_->events()) {
        bool renamed = e.paths[0] == in_root("new.txt") || e.paths[0] == in_root("old.txt") ||
                       e.paths[0] == in_root("papers") || e.paths[0] == in_root("docs");
        bool create_or_remove = e.type.starts_with(R"({"create")") || e.type.starts_with(R"({"remove")");
        EXPECT_FALSE(renamed && create_or_remove) << e.type << " " << e.paths[0];
    }
}

TEST_F(WatchServiceTest, NewSubFoldersAreWatchedAndTheirFirstFilesReported) {
    watch_root();
    fs::create_directory(in_root("sub"));
    ASSERT_GE(sink_->wait_for(is(kCreateFolder, {in_root("sub")})), 0);
    write(in_root("sub/f.txt"), "x");
    EXPECT_GE(sink_->wait_for(is(kCloseWrite, {in_root("sub/f.txt")})), 0);

    // Made faster than a watch can be added: what is already there is reported as created.
    fs::create_directories(in_root("a/b/c"));
    write(in_root("a/b/c/early.txt"), "x");
    EXPECT_GE(sink_->wait_for(is(kCreateFolder, {in_root("a/b")})), 0);
    EXPECT_GE(sink_->wait_for(is(kCreateFile, {in_root("a/b/c/early.txt")})), 0);
    EXPECT_GE(sink_->wait_for(is(kCloseWrite, {in_root("a/b/c/early.txt")})), 0);
    write(in_root("a/b/c/late.txt"), "x");
    EXPECT_GE(sink_->wait_for(is(kCloseWrite, {in_root("a/b/c/late.txt")})), 0);

    fs::remove(in_root("sub/f.txt"));
    fs::remove(in_root("sub"));
    EXPECT_GE(sink_->wait_for(is(kRemoveFolder, {in_root("sub")})), 0);
}

TEST_F(WatchServiceTest, MovesOutGiveOnlyFromAndMovesInGiveWrittenFiles) {
    write(in_root("leaving.txt"), "x");
    fs::create_directories(in_root("gone/inner"));
    write(outside_ / "arriving.txt", "x");
    fs::create_directories(outside_ / "box/inner");
    write(outside_ / "box/inner/packed.txt", "x");
    watch_root();

    fs::rename(in_root("leaving.txt"), outside_ / "leaving.txt");
    ASSERT_GE(sink_->wait_for(is(kRenameFrom, {in_root("leaving.txt")})), 0);
    fs::rename(in_root("gone"), outside_ / "gone");
    ASSERT_GE(sink_->wait_for(is(kRenameFrom, {in_root("gone")})), 0);

    fs::rename(outside_ / "arriving.txt", in_root("arriving.txt"));
    EXPECT_GE(sink_->wait_for(is(kCreateFile, {in_root("arriving.txt")})), 0);
    EXPECT_GE(sink_->wait_for(is(kCloseWrite, {in_root("arriving.txt")})), 0);
    fs::rename(outside_ / "box", in_root("box"));
    EXPECT_GE(sink_->wait_for(is(kCreateFolder, {in_root("box")})), 0);
    EXPECT_GE(sink_->wait_for(is(kCreateFile, {in_root("box/inner/packed.txt")})), 0);
    EXPECT_GE(sink_->wait_for(is(kCloseWrite, {in_root("box/inner/packed.txt")})), 0);
    write(in_root("box/inner/more.txt"), "x");
    EXPECT_GE(sink_->wait_for(is(kCloseWrite, {in_root("box/inner/more.txt")})), 0);

    // The folder that left is no longer watched: a change in it is not reported, while a
    // later change in the tree (written after it) is.
    std::this_thread::sleep_for(300ms);  // longer than a rename's two halves may lie apart
    write(outside_ / "gone/inner/after.txt", "x");
    write(in_root("marker"), "x");
    ASSERT_GE(sink_->wait_for(is(kCloseWrite, {in_root("marker")})), 0);
    for (const auto& e : sink_->events()) {
        EXPECT_NE(e.type, kRenameBoth) << e.paths[0];
        for (const auto& p : e.paths) EXPECT_EQ(p.find("after.txt"), std::string::npos) << e.type;
    }
}

// Links come with their contents: no write follows, so they are reported as written.
TEST_F(WatchServiceTest, LinksToFilesAreReportedAsWritten) {
    write(in_root("a.txt"), "x");
    fs::create_directory(in_root("dir"));
    watch_root();
    fs::create_hard_link(in_root("a.txt"), in_root("hard.txt"));
    fs::create_symlink("a.txt", in_root("soft.txt"));
    fs::create_directory_symlink("dir", in_root("dir-link"));
    EXPECT_GE(sink_->wait_for(is(kCloseWrite, {in_root("hard.txt")})), 0);
    EXPECT_GE(sink_->wait_for(is(kCloseWrite, {in_root("soft.txt")})), 0);
    write(in_root("marker"), "x");
    ASSERT_GE(sink_->wait_for(is(kCloseWrite, {in_root("marker")})), 0);
    // A link to a folder is no file to back up.
    for (const auto& e : sink_->events())
        EXPECT_FALSE(e.type == kCloseWrite && e.paths[0] == in_root("dir-link"));
}

// A file still being written when its folder comes in is reported once, when its writer
// closes it: a report before would have the page upload a partial copy.
TEST_F(WatchServiceTest, AFileStillBeingWrittenInAFolderThatAppearsIsReportedOnceWhenClosed) {
    fs::create_directories(outside_ / "box");
    write(outside_ / "box" / "done.txt", "whole");
    std::ofstream growing(outside_ / "box" / "growing.txt");
    growing << "part" << std::flush;
    watch_root();
    fs::rename(outside_ / "box", in_root("box"));
    ASSERT_GE(sink_->wait_for(is(kCreateFile, {in_root("box/growing.txt")})), 0);
    // Written on for longer than a file left alone needs to count as written.
    for (int i = 0; i < 30; ++i) {
        growing << "more" << std::flush;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(sink_->wait_for(is(kCloseWrite, {in_root("box/done.txt")})), 0);
    std::size_t before_close = sink_->size();
    growing.close();
    int closed = sink_->wait_for(is(kCloseWrite, {in_root("box/growing.txt")}));
    ASSERT_GE(closed, static_cast<int>(before_close));
    std::this_thread::sleep_for(1500ms);  // past the time an arrival is held
    int writes = 0;
    for (const auto& e : sink_->events())
        writes += e.type == kCloseWrite && e.paths[0] == in_root("box/growing.txt");
    EXPECT_EQ(writes, 1);
}

// When the kernel's event queue overflows, folders made meanwhile are watched after all,
// and the page is told to scan.
TEST_F(WatchServiceTest, AfterAnOverflowNewFoldersAreWatchedAndARescanIsAsked) {
    int limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    if (limit <= 0 || limit > 200'000) GTEST_SKIP() << "event queue limit " << limit;

    // The first event holds the watch's reader until the queue has overflowed.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<json::object> seen;
    auto watch = TreeWatch::start({root_}, true, [&](json::object e) {
        released.wait();
        std::lock_guard lock(mutex);
        seen.push_back(std::move(e));
        changed.notify_all();
    });
    ASSERT_TRUE(watch) << watch.error();
    // Three events a file (create, modify, close-write): well past the limit.
    for (int i = 0; i < limit / 2; ++i) write(in_root("f" + std::to_string(i)), "x");
    fs::create_directories(in_root("made/during"));
    release.set_value();

    // Tens of thousands of events arrive one by one: each wake-up looks only at the new ones.
    auto wait_for = [&](auto match) {
        std::unique_lock lock(mutex);
        std::size_t checked = 0;
        return changed.wait_for(lock, 120s, [&] {
            for (; checked < seen.size(); ++checked)
                if (match(seen[checked])) return true;
            return false;
        });
    };
    EXPECT_TRUE(wait_for([](const json::object& e) {
        return e.at("type") == "other" && e.at("attrs").as_object().at("flag") == "rescan" &&
               e.at("paths").as_array().empty();
    }));
    write(in_root("made/during/after.txt"), "x");
    EXPECT_TRUE(wait_for([&](const json::object& e) {
        return json::serialize(e.at("type")) == kCloseWrite &&
               e.at("paths").as_array() == json::array{json::string(in_root("made/during/after.txt"))};
    }));
}

TEST_F(WatchServiceTest, UnwatchStopsEventsAndOtherWatchesGoOn) {
    watch_root(7);
    watch_root(8);
    write(in_root("one"), "x");
    ASSERT_GE(sink_->wait_for(is(kCloseWrite, {in_root("one")}, 7)), 0);

    EXPECT_TRUE(call("unwatch", {{"id", 7}}).contains("ok"));
    std::size_t after_unwatch = sink_->size();
    write(in_root("two"), "x");
    ASSERT_GE(sink_->wait_for(is(kCloseWrite, {in_root("two")}, 8)), 0);
    auto events = sink_->events();
    for (std::size_t i = after_unwatch; i < events.size(); ++i)
        EXPECT_NE(events[i].name, watch_event_name(7)) << events[i].type;

    // Stopping again, or an id never used, is no error.
    EXPECT_TRUE(call("unwatch", {{"id", 7}}).contains("ok"));
}

TEST_F(WatchServiceTest, RemovedRootIsReported) {
    watch_root();
    fs::remove(root_);
    EXPECT_GE(sink_->wait_for(is(kRemoveFolder, {root_})), 0);
}

TEST_F(WatchServiceTest, NonRecursiveWatchSeesOnlyTheFolderItself) {
    fs::create_directory(in_root("sub"));
    ASSERT_TRUE(watch(7, {root_ + "/"}, {{"recursive", false}, {"delayMs", nullptr}}).contains("ok"));
    write(in_root("sub/hidden-from-us"), "x");
    write(in_root("top"), "x");
    ASSERT_GE(sink_->wait_for(is(kCloseWrite, {in_root("top")})), 0);
    for (const auto& e : sink_->events()) EXPECT_NE(e.paths[0], in_root("sub/hidden-from-us"));
}

TEST_F(WatchServiceTest, RefusedRequests) {
    json::object raw = {{"recursive", true}, {"delayMs", nullptr}};
    struct Case {
        const char* what;
        json::object args;
        std::string error;
    } cases[] = {
        {"missing folder",
         {{"id", 1}, {"paths", {(base_ / "nope").string()}}, {"options", raw}},
         "No such file or directory (os error 2)"},
        {"one bad path of two",
         {{"id", 1}, {"paths", {root_, (base_ / "nope").string()}}, {"options", raw}},
         "No such file or directory (os error 2)"},
        {"debounced",
         {{"id", 1}, {"paths", {root_}}, {"options", {{"recursive", true}, {"delayMs", 500}}}},
         "debounced watching is not supported: `delayMs` must be null"},
        {"no paths",
         {{"id", 1}, {"paths", json::array{}}, {"options", raw}},
         "argument `paths` must be a non-empty list of paths"},
        {"id too large",
         {{"id", 4294967296}, {"paths", {root_}}, {"options", raw}},
         "argument `id` must be an unsigned 32-bit integer"},
        {"negative id",
         {{"id", -1}, {"paths", {root_}}, {"options", raw}},
         "argument `id` must be an unsigned 32-bit integer"},
        {"NUL in path",
         {{"id", 1}, {"paths", {root_ + std::string(1, '\0')}}, {"options", raw}},
         "path must not contain a NUL character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(call("watch", c.args).at("err"), c.error.c_str());
    }
    // The largest id is accepted and names the event.
    ASSERT_TRUE(watch(4294967295u, {root_}, raw).contains("ok"));
    write(in_root("x"), "x");
    EXPECT_GE(sink_->wait_for(is(kCloseWrite, {in_root("x")}, 4294967295u)), 0);
    EXPECT_EQ(watch_event_name(4294967295u), "watcher://raw-event/4294967295");
}

}  // namespace
}  // namespace qs
