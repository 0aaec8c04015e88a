#include "core/curl_init.hpp"

#include <curl/curl.h>

namespace qs {

void init_curl_once() {
    // Thread-safe in the libcurl we build against; kept for the life of the process.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)result;
}

}  // namespace qs
