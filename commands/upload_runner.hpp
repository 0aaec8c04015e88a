#pragma once
// Uploads run on threads of their own, at most kAtOnce at the same time; further
// calls wait in the order they came. An upload waits on the network for a long
// time, so it takes no thread of the shared pool, and a thousand calls at once are
// a thousand waiting calls, not a thousand threads, connections and open files.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "channel/reply.hpp"

namespace qs {

class UploadRunner {
public:
    // The page keeps fewer than 5 uploads in flight, so it never waits here.
    static constexpr std::size_t kAtOnce = 8;

    explicit UploadRunner(std::size_t at_once = kAtOnce);
    ~UploadRunner();
    UploadRunner(const UploadRunner&) = delete;
    UploadRunner& operator=(const UploadRunner&) = delete;

    // Queues a `dav_put_file` call; it is answered when its upload has run.
    void post(CommandCall call);

    // For the end of the process: cuts the running uploads short, answers the
    // waiting calls, and ends the threads. Later calls are answered at once.
    void stop();

private:
    void work();

    const std::size_t at_once_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<CommandCall> waiting_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::atomic<bool> cancelled_{false};
    std::vector<std::thread> threads_;
};

}  // namespace qs
