#include "services/sql/worker_threads.hpp"

#include <chrono>

namespace qs {
namespace {

constexpr auto kLookBeforeSleeping = std::chrono::microseconds(50);

}  // namespace

WorkerThreads::WorkerThreads(int count) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
}

void WorkerThreads::post(std::function<void()> job) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (ending_) return;
        jobs_.push_back(std::move(job));
        queued_.store(jobs_.size(), std::memory_order_release);
        wake = sleeping_ > 0;
    }
    if (wake) wake_.notify_one();
}

void WorkerThreads::join() {
    {
        std::lock_guard lock(mutex_);
        if (ending_) return;
        ending_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
}

bool WorkerThreads::take(std::function<void()>& job) {
    // Called with the mutex held.
    if (jobs_.empty()) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
    queued_.store(jobs_.size(), std::memory_order_release);
    return true;
}

void WorkerThreads::work() {
    std::function<void()> job;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            if (!take(job)) {
                lock.unlock();
                auto until = std::chrono::steady_clock::now() + kLookBeforeSleeping;
                while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                lock.lock();
                while (!take(job)) {
                    if (ending_) return;
                    ++sleeping_;
                    wake_.wait(lock);
                    --sleeping_;
                }
            }
        }
        job();
        job = nullptr;
    }
}

}  // namespace qs
