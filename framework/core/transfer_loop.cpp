#include "core/transfer_loop.hpp"

#include <map>

#include "core/curl_init.hpp"

namespace qs {
namespace {

CURLM* new_multi() {
    init_curl_once();
    return curl_multi_init();
}

}  // namespace

TransferLoop::TransferLoop() : multi_(new_multi()) {
    thread_ = std::thread([this] { run(); });
}

TransferLoop::~TransferLoop() {
    stop();
    curl_multi_cleanup(multi_);
}

void TransferLoop::start(CURL* easy, Done done) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            incoming_.emplace_back(easy, std::move(done));
            curl_multi_wakeup(multi_);
            return;
        }
    }
    done(CURLE_ABORTED_BY_CALLBACK);
}

void TransferLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        curl_multi_wakeup(multi_);
    }
    if (thread_.joinable()) thread_.join();
}

void TransferLoop::run() {
    block_sigpipe_on_this_thread();
    std::map<CURL*, Done> running;
    while (true) {
        std::vector<std::pair<CURL*, Done>> added;
        bool stopping;
        {
            std::lock_guard lock(mutex_);
            added.swap(incoming_);
            stopping = stopping_;
        }
        for (auto& [easy, done] : added) {
            if (CURLMcode code = curl_multi_add_handle(multi_, easy); code != CURLM_OK) {
                done(code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT);
                continue;
            }
            running.emplace(easy, std::move(done));
        }
        if (stopping) {
            for (auto& [easy, done] : running) {
                curl_multi_remove_handle(multi_, easy);
                done(CURLE_ABORTED_BY_CALLBACK);
            }
            return;
        }

        int still_running = 0;
        curl_multi_perform(multi_, &still_running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            CURLcode result = message->data.result;
            curl_multi_remove_handle(multi_, easy);
            if (auto ended = running.extract(easy)) ended.mapped()(result);
        }
        // Woken by a socket, a timer of a transfer, start() or stop().
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
}

}  // namespace qs
