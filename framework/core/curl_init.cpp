#include "core/curl_init.hpp"

#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>

namespace qs {

void init_curl_once() {
    // Thread-safe in the libcurl we build against; kept for the life of the process.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)result;
}

void block_sigpipe_on_this_thread() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace qs
