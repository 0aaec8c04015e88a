#include "commands/upload_runner.hpp"

#include <exception>
#include <system_error>

#include "commands/dav_put_file.hpp"
#include "core/curl_init.hpp"

namespace qs {
namespace {

constexpr const char* kClosing = "Failed to send request: the application is closing";

}  // namespace

UploadRunner::UploadRunner(std::size_t at_once) : at_once_(at_once) {}

UploadRunner::~UploadRunner() {
    stop();
}

void UploadRunner::post(CommandCall call) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        call.reply.reject(kClosing);
        return;
    }
    waiting_.push_back(std::move(call));
    // A thread more while more calls wait than idle threads will take, up to the bound.
    if (waiting_.size() > idle_ && threads_.size() < at_once_) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // The threads there are take it in turn; with none, nothing can.
            if (threads_.empty()) {
                CommandCall refused = std::move(waiting_.back());
                waiting_.pop_back();
                lock.unlock();
                refused.reply.reject("Error opening file: background task failed");
            }
            return;
        }
    }
    wake_.notify_one();
}

void UploadRunner::stop() {
    std::deque<CommandCall> refused;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        cancelled_ = true;
        refused.swap(waiting_);
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& call : refused) call.reply.reject(kClosing);
    for (auto& thread : threads) thread.join();
}

void UploadRunner::work() {
    block_sigpipe_on_this_thread();
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        --idle_;
        if (waiting_.empty()) return;  // stopping
        CommandCall call = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        ReplyHandle reply = call.reply;
        try {
            invoke_dav_put_file(std::move(call), &cancelled_);
        } catch (const std::exception& error) {
            reply.reject(std::string("Failed to send request: ") + error.what());
        } catch (...) {
            reply.reject("Failed to send request: the upload failed");
        }
        lock.lock();
    }
}

}  // namespace qs
