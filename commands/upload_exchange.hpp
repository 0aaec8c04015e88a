#pragma once
// One HTTP/1.1 exchange of an upload over libcurl: exactly the headers given,
// no redirects followed by the library, no cookies, no compression, no ALPN.
// One client per upload call; a redirect chain within the call may reuse its
// connection, nothing is shared between calls.
#include <curl/curl.h>

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/client_error.hpp"
#include "commands/upload_body.hpp"
#include "commands/upload_limits.hpp"
#include "commands/upload_url.hpp"

namespace qs {

struct HttpRequest {
    const RequestUrl* url = nullptr;
    UploadBody* body = nullptr;        // POST with this body (chunked); null: GET
    std::vector<std::string> headers;  // "name: value", sent as given and in this order
    std::optional<std::string> proxy;  // null: direct
    UploadLimits limits;
    std::optional<std::string> ca_file;  // null: the system's trust store
    const std::atomic<bool>* cancelled = nullptr;  // set: the exchange ends as soon as it can
};

struct HttpResponse {
    long status = 0;
    std::optional<std::string> content_type;
    std::optional<std::string> location;
    // Only read for a 2xx status; false when the body broke off.
    std::string body;
    bool body_complete = false;
};

class HttpClient {
public:
    // Nothing when the library cannot give a handle.
    static std::optional<HttpClient> create();

    // Sends the request and reads the response head (and, for a 2xx status, the
    // body). A failure before the head arrives is a "request" client error.
    std::expected<HttpResponse, ClientError> exchange(const HttpRequest& request);

private:
    struct Free {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    explicit HttpClient(CURL* handle) : handle_(handle) {}
    std::unique_ptr<CURL, Free> handle_;
};

}  // namespace qs
