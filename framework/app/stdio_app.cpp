// The headless backend: one JSON request per line on standard input, one JSON
// answer or event per line on standard output. Logs go to standard error. At the
// end of input it waits for the calls still running, then ends cleanly.
#include <glib.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/app_builder.hpp"
#include "app/main_loop.hpp"

namespace qs {
namespace {

class LineWriter final : public EventSink {
public:
    void emit(std::string message) override { write(message); }
    void write(const std::string& line) {
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

class StdioApp final : public App {
public:
    explicit StdioApp(AppParts parts) : parts_(std::move(parts)), writer_(std::make_shared<LineWriter>()) {
        parts_.context->set_event_sink(writer_);
    }

    int run() override {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        // Standard input is only read through std::cin: unsynchronised reads are much faster.
        std::ios::sync_with_stdio(false);
        std::thread reader([this, loop] {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (line.empty() || line == "\r") continue;
                post_to_main([this, line = std::move(line)] {
                    auto writer = writer_;
                    parts_.channel->receive(line, [writer](std::string answer) { writer->write(answer); });
                });
            }
            post_to_main([this, loop] { finish_when_idle(loop); });
        });
        g_main_loop_run(loop);
        reader.join();
        g_main_loop_unref(loop);
        shut_down(parts_);
        return 0;
    }

private:
    void finish_when_idle(GMainLoop* loop) {
        parts_.channel->on_idle([loop] { post_to_main([loop] { g_main_loop_quit(loop); }); });
        if (parts_.channel->pending() == 0) g_main_loop_quit(loop);
    }

    AppParts parts_;
    std::shared_ptr<LineWriter> writer_;
};

}  // namespace

// Without a window there is nothing to hand over to: a second host on a folder is
// refused by the folder's lock.
Result<bool> hand_over_to_running_app(AppParts&) { return false; }

Result<std::unique_ptr<App>> make_app(AppParts parts) {
    return std::unique_ptr<App>(std::make_unique<StdioApp>(std::move(parts)));
}

}  // namespace qs
