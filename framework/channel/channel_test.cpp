#include "channel/channel.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/context.hpp"

namespace qs {
namespace {

using namespace std::chrono_literals;

// Collects the answers the channel delivers, from any thread.
class Answers {
public:
    ReplyHandle::Deliver deliver() {
        return [this](std::string message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(json::parse(message));
            if (waiting_ && messages_.size() == *waiting_) arrived_.set_value();
        };
    }
    std::vector<json::value> all() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // Blocks until `count` answers have arrived (or a generous limit passes).
    bool wait_for(size_t count) {
        std::future<void> arrived;
        {
            std::lock_guard lock(mutex_);
            if (messages_.size() >= count) return true;
            waiting_ = count;
            arrived = arrived_.get_future();
        }
        return arrived.wait_for(10s) == std::future_status::ready;
    }

private:
    std::mutex mutex_;
    std::vector<json::value> messages_;
    std::optional<size_t> waiting_;
    std::promise<void> arrived_;
};

class FakeService final : public Service {
public:
    FakeService() : Service("fake") {
        command("echo", [](CommandCall call) { call.reply.resolve(call.args); });
        command("later", [this](CommandCall call) {
            worker_ = std::thread([call = std::move(call), go = release_.get_future()]() mutable {
                go.wait();
                call.reply.resolve("from another thread");
            });
        });
        command("twice", [this](CommandCall call) {
            first_ = call.reply.resolve(1);
            second_ = call.reply.resolve(2);
            third_ = call.reply.reject("too late");
        });
        command("forget", [](CommandCall) {});
    }
    ~FakeService() override {
        if (worker_.joinable()) worker_.join();
    }

    std::promise<void> release_;  // lets "later" answer
    std::thread worker_;
    bool first_ = false, second_ = true, third_ = true;
};

json::value parse(std::string_view text) {
    return json::parse(text);
}

class ChannelTest : public ::testing::Test {
protected:
    ChannelTest() { channel_.add_service(fake_); }

    json::value send(std::string_view text) {
        size_t before = answers_.all().size();
        channel_.receive(text, answers_.deliver());
        EXPECT_TRUE(answers_.wait_for(before + 1));
        auto all = answers_.all();
        EXPECT_EQ(all.size(), before + 1) << "one message, one answer";
        return all.empty() ? json::value() : all.back();
    }

    FakeService fake_;
    Channel channel_;
    Answers answers_;
};

TEST_F(ChannelTest, AnswersEveryMessageOnceEvenWhenItCannotBeUnderstood) {
    struct Case {
        std::string message;
        std::string answer;
    };
    const Case cases[] = {
        {"not json", R"({"id":null,"err":"message is not JSON: syntax error"})"},
        {"[1,2]", R"({"id":null,"err":"message is not a JSON object"})"},
        {R"({"cmd":"plugin:fake|echo"})", R"({"id":null,"err":"message has no valid `id`"})"},
        {R"({"id":1.5,"cmd":"plugin:fake|echo"})", R"({"id":null,"err":"message has no valid `id`"})"},
        {R"({"id":1})", R"({"id":1,"err":"message has no command name"})"},
        {R"({"id":2,"cmd":"plugin:fake|echo","args":[1]})",
         R"({"id":2,"err":"`args` of `plugin:fake|echo` is not an object"})"},
        {R"({"id":3,"cmd":"plugin:fake|echo","args":null})", R"({"id":3,"ok":{}})"},
        {R"({"id":"s","cmd":"plugin:fake|echo"})", R"({"id":"s","ok":{}})"},
        {R"({"id":4,"cmd":"plugin:fake|echo","args":{"a":[1]}})", R"({"id":4,"ok":{"a":[1]}})"},
        {R"({"id":5,"cmd":"plugin:nope|x"})", R"({"id":5,"err":"service `nope` not found"})"},
        {R"({"id":6,"cmd":"plugin:fake|nope"})",
         R"({"id":6,"err":"unknown command `nope` of service `fake`"})"},
        {R"({"id":7,"cmd":"plugin:fake"})", R"({"id":7,"err":"malformed service command `plugin:fake`"})"},
        {R"({"id":8,"cmd":"dav_put_x","args":{}})", R"({"id":8,"err":"command dav_put_x not found"})"},
        {R"({"id":9,"cmd":"page:app|name"})", R"({"id":9,"err":"the page API is not available"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(send(c.message), parse(c.answer));
    }
    EXPECT_EQ(channel_.pending(), 0);
}

TEST_F(ChannelTest, RoutesOtherCommandsToTheRouter) {
    std::vector<std::string> routed;
    channel_.set_router([&](CommandCall call) {
        routed.push_back(call.cmd);
        call.reply.resolve(call.args);
    });
    EXPECT_EQ(send(R"({"id":1,"cmd":"get_last_modified_date","args":{"folderPath":"/x"}})"),
              parse(R"({"id":1,"ok":{"folderPath":"/x"}})"));
    EXPECT_EQ(send(R"({"id":2,"cmd":"plugin:nope|x"})"),
              parse(R"({"id":2,"err":"service `nope` not found"})"));
    EXPECT_EQ(routed, std::vector<std::string>{"get_last_modified_date"});
}

TEST_F(ChannelTest, KeepsOnlyTheFirstAnswer) {
    EXPECT_EQ(send(R"({"id":1,"cmd":"plugin:fake|twice"})"), parse(R"({"id":1,"ok":1})"));
    EXPECT_TRUE(fake_.first_);
    EXPECT_FALSE(fake_.second_);
    EXPECT_FALSE(fake_.third_);
    EXPECT_EQ(answers_.all().size(), 1u);
}

TEST_F(ChannelTest, RejectsACallWhoseHandleWasDropped) {
    EXPECT_EQ(send(R"({"id":1,"cmd":"plugin:fake|forget"})"),
              parse(R"({"id":1,"err":"the command ended without an answer"})"));
    EXPECT_EQ(channel_.pending(), 0);
}

TEST_F(ChannelTest, CountsCallsUntilTheyAreAnsweredFromAnotherThread) {
    std::promise<std::thread::id> idle;
    channel_.on_idle([&] { idle.set_value(std::this_thread::get_id()); });
    channel_.receive(R"({"id":1,"cmd":"plugin:fake|later"})", answers_.deliver());
    EXPECT_EQ(channel_.pending(), 1);
    EXPECT_TRUE(answers_.all().empty());
    fake_.release_.set_value();
    ASSERT_TRUE(answers_.wait_for(1));
    auto idle_on = idle.get_future();
    ASSERT_EQ(idle_on.wait_for(10s), std::future_status::ready);
    EXPECT_NE(idle_on.get(), std::this_thread::get_id());
    EXPECT_EQ(answers_.all(), std::vector<json::value>{parse(R"({"id":1,"ok":"from another thread"})")});
    EXPECT_EQ(channel_.pending(), 0);
}

TEST(ReplyHandle, CopiesShareOneAnswerAndTheLastDroppedCopyRejects) {
    Answers answers;
    {
        ReplyHandle first(json::value(1), answers.deliver());
        { ReplyHandle copy = first; }
        EXPECT_TRUE(answers.all().empty()) << "a copy going away must not answer while another is alive";
        EXPECT_FALSE(first.answered());
    }
    EXPECT_EQ(answers.all(),
              std::vector<json::value>{parse(R"({"id":1,"err":"the command ended without an answer"})")});

    ReplyHandle answered(json::value("x"), answers.deliver());
    EXPECT_TRUE(answered.reject("no"));
    EXPECT_TRUE(answered.answered());
    EXPECT_FALSE(answered.resolve(true));
    EXPECT_EQ(answers.all().back(), parse(R"({"id":"x","err":"no"})"));
    EXPECT_EQ(answers.all().size(), 2u);
}

// Answers and events reach the page as valid UTF-8 whatever bytes a value held: the
// page's reader would refuse the whole message otherwise.
TEST(PageMessages, AreValidUtf8WhateverTheValuesHeld) {
    const json::string odd("a\xFF\xC3(");
    std::vector<std::string> sent;
    ReplyHandle(json::value(1), [&](std::string m) { sent.push_back(std::move(m)); }).resolve(odd);
    ReplyHandle(json::value(2), [&](std::string m) {
        sent.push_back(std::move(m));
    }).reject(std::string(odd));

    struct Sink final : EventSink {
        std::vector<std::string>* out;
        void emit(std::string m) override { out->push_back(std::move(m)); }
    };
    auto sink = std::make_shared<Sink>();
    sink->out = &sent;
    AppContext context(AppConfig{}, {});
    context.set_event_sink(sink);
    context.emit("e", json::object{{"paths", json::array{odd}}});

    EXPECT_EQ(sent, (std::vector<std::string>{
                        "{\"id\":1,\"ok\":\"a\xEF\xBF\xBD\xEF\xBF\xBD(\"}",
                        "{\"id\":2,\"err\":\"a\xEF\xBF\xBD\xEF\xBF\xBD(\"}",
                        "{\"event\":\"e\",\"payload\":{\"paths\":[\"a\xEF\xBF\xBD\xEF\xBF\xBD(\"]}}",
                    }));
}

// The stdio host survives garbage on its input, answers what it can and ends cleanly at its end.
TEST(StdioHost, AnswersOrIgnoresGarbageAndExitsAtEndOfInput) {
    char pattern[] = "/tmp/qs-channel-XXXXXX";
    std::filesystem::path dir = mkdtemp(pattern);
    {
        std::ofstream input(dir / "input");
        input << "garbage\n"
              << "\n"
              << R"({"id":1,"cmd":"page:app|name","args":{}})"
              << "\n"
              << "\x01\xFF\xFE binary\n"
              << R"({"id":2})"
              << "\n"
              << "[]\n"
              << R"({"id":3,"cmd":"page:app|version"})"
              << "\n"
              << R"({"id":4,"cmd":"page:app|name","args":{})";  // cut off, no newline
    }
    std::string command = "XDG_DATA_HOME=" + (dir / "data").string() +
                          " XDG_CONFIG_HOME=" + (dir / "config").string() + " " QS_HOST_BIN " < " +
                          (dir / "input").string() + " 2>/dev/null";
    FILE* host = popen(command.c_str(), "r");
    ASSERT_NE(host, nullptr);
    std::vector<json::value> lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, host)) lines.push_back(json::parse(buffer));
    int status = pclose(host);
    std::filesystem::remove_all(dir);

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto by_id = [&](const json::value& id) {
        std::vector<json::value> found;
        for (auto& line : lines)
            if (line.as_object().at("id") == id) found.push_back(line);
        return found;
    };
    EXPECT_EQ(lines.size(), 7u);
    EXPECT_EQ(by_id(1), std::vector<json::value>{parse(R"({"id":1,"ok":"QuillsafeDrive"})")});
    EXPECT_EQ(by_id(3), std::vector<json::value>{parse(R"({"id":3,"ok":"0.1.3"})")});
    EXPECT_EQ(by_id(2), std::vector<json::value>{parse(R"({"id":2,"err":"message has no command name"})")});
    EXPECT_EQ(by_id(nullptr).size(), 4u);  // garbage, binary, [], the cut-off line
}

}  // namespace
}  // namespace qs
