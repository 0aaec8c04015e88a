#pragma once
// One thread that carries every transfer given to it, with libcurl's multi
// interface. A transfer waiting on a slow or silent server costs a socket, not a
// thread, so no number of them can hold up local work or each other. Connections
// are kept between transfers and reused for the same server.
#include <curl/curl.h>

#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qs {

class TransferLoop {
public:
    // Called once, on the loop's thread, when the transfer has ended.
    using Done = std::function<void(CURLcode result)>;

    TransferLoop();
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    // Carries out the transfer `easy` is set up for. The handle stays the caller's
    // and must live until `done` has been called. After stop(), `done` is called at
    // once, with CURLE_ABORTED_BY_CALLBACK.
    void start(CURL* easy, Done done);

    // Cuts every transfer still running short (their `done` gets
    // CURLE_ABORTED_BY_CALLBACK) and ends the thread. Not from the loop's own thread.
    void stop();

private:
    void run();

    CURLM* multi_;
    std::mutex mutex_;
    std::vector<std::pair<CURL*, Done>> incoming_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qs
