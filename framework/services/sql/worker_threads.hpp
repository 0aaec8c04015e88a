#pragma once
// The SQL service's own threads. A worker that runs out of jobs keeps looking for a
// moment before it sleeps: the page sends statements in bursts, and waking a sleeping
// thread for each one costs more than the statement itself.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qs {

class WorkerThreads {
public:
    explicit WorkerThreads(int count);
    ~WorkerThreads() { join(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    void post(std::function<void()> job);
    // Runs every job queued so far, then ends the threads. Later posts are dropped.
    void join();

private:
    void work();
    bool take(std::function<void()>& job);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::atomic<std::size_t> queued_{0};
    int sleeping_ = 0;
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace qs
