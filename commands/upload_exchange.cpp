#include "commands/upload_exchange.hpp"

#include <chrono>
#include <cstring>

#include "core/curl_init.hpp"
#include "core/descriptors.hpp"
#include "core/os_error.hpp"

namespace qs {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kUploadBufferBytes = 256 * 1024;

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

bool append(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    list.release();
    list.reset(grown);
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool name_is(std::string_view name, std::string_view expected) {
    if (name.size() != expected.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != expected[i]) return false;
    }
    return true;
}

// What the callbacks of one exchange share.
struct Transfer {
    UploadBody* body = nullptr;
    std::optional<std::string> body_error;

    long status = 0;
    bool head_done = false;
    std::optional<std::string> content_type;
    std::optional<std::string> location;
    std::string response_body;

    std::chrono::seconds stall_limit{0};
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled = false;
    bool connected = false;
    bool stalled = false;
    curl_off_t last_total = -1;
    Clock::time_point last_activity = Clock::now();

    void touch() { last_activity = Clock::now(); }
    bool body_wanted() const { return status >= 200 && status <= 299; }
};

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.body) return 0;
    auto produced = transfer.body->read(buffer, size * count);
    if (!produced) {
        transfer.body_error = produced.error();
        return CURL_READFUNC_ABORT;
    }
    return *produced;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.touch();
    std::string_view line(data, length);
    if (transfer.head_done) return length;  // trailers of a chunked body
    if (line.starts_with("HTTP/")) {
        // A new response head (after any 1xx ones).
        transfer.status = 0;
        transfer.content_type.reset();
        transfer.location.reset();
        auto space = line.find(' ');
        if (space != std::string_view::npos && line.size() >= space + 4) {
            long code = 0;
            for (std::size_t i = space + 1; i < space + 4; ++i) {
                if (line[i] < '0' || line[i] > '9') return length;
                code = code * 10 + (line[i] - '0');
            }
            transfer.status = code;
        }
        return length;
    }
    if (trim(line).empty()) {
        if (transfer.status >= 200) transfer.head_done = true;
        return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (name_is(name, "content-type") && !transfer.content_type) transfer.content_type = std::string(value);
    if (name_is(name, "location") && !transfer.location) transfer.location = std::string(value);
    return length;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.touch();
    // A response that fails or redirects is dropped unread, closing its connection.
    if (!transfer.body_wanted()) return 0;
    transfer.response_body.append(data, size * count);
    return size * count;
}

int on_connected(void* user, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.connected = true;
    transfer.touch();
    return CURL_PREREQFUNC_OK;
}

// Called at least about once a second while the transfer runs: the stall watch,
// and the end of the process.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.cancel && transfer.cancel->load()) {
        transfer.cancelled = true;
        return 1;
    }
    const curl_off_t total = downloaded + uploaded;
    if (total != transfer.last_total) {
        transfer.last_total = total;
        transfer.touch();
        return 0;
    }
    if (transfer.connected && Clock::now() - transfer.last_activity >= transfer.stall_limit) {
        transfer.stalled = true;
        return 1;
    }
    return 0;
}

std::string failure_cause(CURL* handle, CURLcode code, const Transfer& transfer, const char* error_buffer,
                          const UploadLimits& limits) {
    if (transfer.cancelled) return "the upload was cancelled: the application is closing";
    if (transfer.body_error) return *transfer.body_error;
    if (transfer.stalled)
        return "connection stalled: nothing sent or received for " + std::to_string(limits.stall.count()) +
               " s";
    std::string cause = *error_buffer ? error_buffer : curl_easy_strerror(code);
    long os_errno = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
    if (os_errno != 0 && code != CURLE_OPERATION_TIMEDOUT) {
        std::string os_text = os_error_text(static_cast<int>(os_errno));
        if (cause.find(os_text.substr(0, os_text.find(" (os error"))) == std::string::npos)
            cause += ": " + os_text;
    }
    // Out of descriptors, the library says "couldn't connect" or "error setting
    // certificate file"; a timeout is what it says it is.
    if (code == CURLE_OPERATION_TIMEDOUT) return cause;
    return with_descriptor_shortage(std::move(cause));
}

}  // namespace

std::optional<HttpClient> HttpClient::create() {
    init_curl_once();
    CURL* handle = curl_easy_init();
    if (!handle) return std::nullopt;
    return HttpClient(handle);
}

std::expected<HttpResponse, ClientError> HttpClient::exchange(const HttpRequest& request) {
    CURL* curl = handle_.get();
    const RequestUrl& url = *request.url;
    auto request_error = [&](std::string cause) {
        return std::unexpected(ClientError{ClientError::Kind::request, url.serialized, std::move(cause)});
    };

    // Live connections survive the reset: a redirect to the same server reuses one.
    curl_easy_reset(curl);

    // An empty value keeps the library from adding that header itself. For the
    // host header this must come first: the library looks only at the first
    // entry of a name, and would otherwise send the given value under its own
    // spelling "Host" instead of the line as given.
    Slist headers;
    bool listed =
        append(headers, "Host:") && append(headers, "Expect:") && append(headers, "Proxy-Connection:");
    for (const auto& line : request.headers) listed = listed && append(headers, line);
    Slist proxy_headers;
    listed = listed && append(proxy_headers, "Proxy-Connection:");
    if (!listed) return request_error("out of memory");

    Transfer transfer;
    transfer.body = request.body;
    transfer.stall_limit = request.limits.stall;
    transfer.cancel = request.cancelled;
    char error_buffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, url.target.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_SSL_ENABLE_ALPN, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_PROXYHEADER, proxy_headers.get());
    curl_easy_setopt(curl, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    // The proxy is chosen by us; an empty name keeps the library from reading the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy ? request.proxy->c_str() : "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (request.ca_file) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(request.limits.connect).count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);

    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // Each callback fills this much from 4 KiB reads of the file: fewer, larger
        // writes to the socket, and still a small fixed amount of memory per upload.
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(curl);
    std::optional<std::string> cause;
    if (!transfer.head_done) cause = failure_cause(curl, code, transfer, error_buffer, request.limits);
    // The handle must not keep pointers into this frame (its connections stay).
    curl_easy_reset(curl);
    if (cause) return request_error(std::move(*cause));

    HttpResponse response;
    response.status = transfer.status;
    response.content_type = std::move(transfer.content_type);
    response.location = std::move(transfer.location);
    response.body = std::move(transfer.response_body);
    response.body_complete = code == CURLE_OK;
    return response;
}

}  // namespace qs
