#include "services/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "app/context.hpp"
#include "core/curl_init.hpp"
#include "core/descriptors.hpp"
#include "core/environment.hpp"
#include "core/utf8.hpp"
#include "services/fs_scope.hpp"

namespace qs {
namespace {

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string out = text;
    curl_free(text);
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// RFC 9110 token: what a method or a header name may consist of.
bool is_token(std::string_view text) {
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::ranges::all_of(text, [&](unsigned char c) {
        return std::isalnum(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// A header value must not be able to end the line and start another header.
bool is_field_value(std::string_view text) {
    return text.find_first_of("\r\n", 0) == std::string_view::npos &&
           text.find('\0') == std::string_view::npos;
}

std::string trim(std::string_view text) {
    auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(start, end - start + 1));
}

struct RequestSpec {
    std::string method;
    std::string url;     // as curl will send it
    std::string scheme;  // lower case
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
};

struct Settings {
    HttpLimits limits;
    std::optional<std::string> ca_file;
};

// The address as curl will send it, and its scheme, when it lies on the scope.
Result<std::pair<std::string, std::string>> scoped_url(const std::vector<std::string>& allow,
                                                       const std::string& url) {
    auto refused = fail("url not allowed on the configured scope: " + url);
    UrlHandle handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return refused;
    auto full = url_part(handle.get(), CURLUPART_URL);
    auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
    auto host = url_part(handle.get(), CURLUPART_HOST);
    if (!full || !scheme || !host) return refused;
    auto port = url_part(handle.get(), CURLUPART_PORT);
    std::string origin = lower(*scheme) + "://" + *host + (port ? ":" + *port : "") + "/";
    for (const auto& pattern : allow)
        if (glob_match(pattern, *full) || glob_match(pattern, origin))
            return std::pair{*full, lower(*scheme)};
    return refused;
}

Result<RequestSpec> parse_request(const json::object& args, const std::vector<std::string>& allow) {
    auto* options_value = args.if_contains("options");
    if (!options_value || !options_value->is_object()) return fail("missing required argument `options`");
    const auto& options = options_value->as_object();

    RequestSpec spec;
    auto url = string_arg(options, "url");
    if (!url) return fail(url.error());
    auto scoped = scoped_url(allow, *url);
    if (!scoped) return fail(scoped.error());
    std::tie(spec.url, spec.scheme) = *scoped;

    auto method = string_arg(options, "method");
    if (!method) return fail(method.error());
    if (!is_token(*method)) return fail("invalid HTTP method: " + *method);
    spec.method = *method;

    if (auto* headers = options.if_contains("headers"); headers && !headers->is_null()) {
        if (!headers->is_object()) return fail("`headers` must be an object");
        for (const auto& [name, value] : headers->as_object()) {
            if (!is_token(name)) return fail("invalid header name: " + std::string(name));
            if (!value.is_string() || !is_field_value(value.as_string()))
                return fail("invalid value of header " + std::string(name));
            spec.headers.emplace_back(name, value.as_string());
        }
    }

    if (auto* body = options.if_contains("body"); body && !body->is_null()) {
        const json::value* type = body->is_object() ? body->as_object().if_contains("type") : nullptr;
        if (!type || !type->is_string() || type->as_string() != "Json")
            return fail("unsupported request body; expected {type: \"Json\", payload}");
        const json::value* payload = body->as_object().if_contains("payload");
        spec.body = json::serialize(payload ? *payload : json::value(nullptr));
    }

    if (auto* type = options.if_contains("responseType"); type && !type->is_null())
        if (!type->is_string() || type->as_string() != "text")
            return fail("unsupported response type; only \"text\"");
    return spec;
}

// What one transfer collects; the header fields are those of the last response
// of a redirect chain.
struct Transfer {
    std::string body;
    std::string status_text;
    std::vector<std::pair<std::string, std::string>> fields;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->body.append(data, size * count);
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.fields.clear();  // a new response: a redirect or an interim answer came before
        // "HTTP/1.1 409 Conflict": the reason phrase follows the code; HTTP/2 sends none.
        auto code = line.find(' ');
        auto phrase = code == std::string_view::npos ? code : line.find(' ', code + 1);
        transfer.status_text = phrase == std::string_view::npos ? "" : trim(line.substr(phrase + 1));
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        transfer.fields.emplace_back(lower(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return size * count;
}

json::object answer_of(CURL* easy, Transfer& transfer) {
    char* effective = nullptr;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    json::object headers;
    json::object raw;
    for (auto& [name, value] : transfer.fields) {
        auto& list = raw[name];
        if (!list.is_array()) list = json::array();
        list.as_array().emplace_back(utf8_lossy(value));
        // Repeated fields read as one, joined the way a fetch Headers object joins them.
        if (auto* seen = headers.if_contains(name))
            *seen = std::string(seen->as_string()) + ", " + utf8_lossy(value);
        else
            headers[name] = utf8_lossy(value);
    }
    json::object answer;
    answer["url"] = effective ? effective : "";
    answer["status"] = status;
    answer["statusText"] = utf8_lossy(transfer.status_text);
    answer["headers"] = std::move(headers);
    answer["rawHeaders"] = std::move(raw);
    answer["data"] = utf8_lossy(transfer.body);
    return answer;
}

}  // namespace

// A client's requests keep their connections for its later requests, and share none
// with another client's: the page relies on a request of a client of its own never
// riding on another call's connection.
struct HttpService::Client {
    Client() : share(curl_share_init()) {
        if (!share) return;
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
    ~Client() {
        if (share) curl_share_cleanup(share);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Client*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Client*>(user)->locks[data].unlock(); }

    CURLSH* share;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

namespace {

// One request on its way: the handle and everything its options point to, kept
// together until the transfer loop reports its end.
struct Exchange {
    std::shared_ptr<HttpService::Client> client;  // first: it outlives the handle that uses it
    EasyHandle easy{curl_easy_init(), curl_easy_cleanup};
    HeaderList headers{nullptr, curl_slist_free_all};
    Transfer transfer;
    char error[CURL_ERROR_SIZE] = {};
    ReplyHandle reply;
};

Result<void> prepare(Exchange& exchange, const RequestSpec& spec, const Settings& settings) {
    CURL* easy = exchange.easy.get();
    if (!easy || !exchange.client->share) return fail("Network Error: could not start a transfer");
    curl_easy_setopt(easy, CURLOPT_SHARE, exchange.client->share);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange.error);
    curl_easy_setopt(easy, CURLOPT_URL, spec.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never leaves https once a request started there.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, spec.scheme == "https" ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, settings.limits.max_redirects);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(settings.limits.connect_timeout).count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, settings.limits.stall_bytes_per_second);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.limits.stall_time.count()));
    if (settings.ca_file) {
        // The named file replaces the system's trust roots rather than adding to them.
        curl_easy_setopt(easy, CURLOPT_CAINFO, settings.ca_file->c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }

    const bool has_body = spec.body.has_value();
    if (spec.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (spec.method == "GET" && !has_body) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        if (spec.method == "POST")
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
        else
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, spec.method.c_str());
        if (has_body || spec.method == "POST") {
            const std::string& body = has_body ? *spec.body : std::string();
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
        }
    }

    HeaderList& headers = exchange.headers;
    bool has_content_type = false;
    bool has_accept = false;
    auto add = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown) {
            headers.release();
            headers.reset(grown);
        }
        return grown != nullptr;
    };
    for (const auto& [name, value] : spec.headers) {
        has_content_type = has_content_type || lower(name) == "content-type";
        has_accept = has_accept || lower(name) == "accept";
        // "Name;" is curl's way to send a header with an empty value.
        if (!add(value.empty() ? name + ";" : name + ": " + value)) return fail("out of memory");
    }
    if (has_body && !has_content_type && !add("Content-Type: application/json")) return fail("out of memory");
    // curl would add "Accept: */*": a request carries only the headers its caller gave.
    if (!has_accept && !add("Accept:")) return fail("out of memory");
    // The body is small; waiting for "100 Continue" would only add a round trip.
    if (!add("Expect:")) return fail("out of memory");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange.transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange.transfer);
    return {};
}

void finish(Exchange& exchange, CURLcode code) {
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return void(
            exchange.reply.reject("Network Error: the request was cancelled: the application is closing"));
    if (code != CURLE_OK)
        return void(exchange.reply.reject(
            "Network Error: " +
            with_descriptor_shortage(trim(*exchange.error ? exchange.error : curl_easy_strerror(code)))));
    exchange.reply.resolve(answer_of(exchange.easy.get(), exchange.transfer));
}

}  // namespace

bool http_url_allowed(const std::vector<std::string>& allow, const std::string& url) {
    return scoped_url(allow, url).has_value();
}

HttpService::HttpService(HttpLimits limits) : Service("http"), limits_(limits) {
    init_curl_once();
    command("createClient", [this](CommandCall call) { create_client(std::move(call)); });
    command("httpRequest", [this](CommandCall call) { request(std::move(call)); });
    command("dropClient", [this](CommandCall call) { drop_client(std::move(call)); });
}

HttpService::~HttpService() = default;

Result<void> HttpService::setup(AppContext& context) {
    Service::setup(context);
    allow_ = context.config().scopes.http_allow;
    ca_file_ = ca_file_from_environment();
    return {};
}

void HttpService::on_exit() {
    transfers_.stop();
}

void HttpService::create_client(CommandCall call) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = next_id_++;
    clients_.emplace(id, std::make_shared<Client>());
    call.reply.resolve(id);
}

Result<std::shared_ptr<HttpService::Client>> HttpService::find_client(const json::object& args) const {
    auto* value = args.if_contains("client");
    boost::system::error_code code;
    std::uint64_t id = value ? value->to_number<std::uint64_t>(code) : 0;
    if (!value || code) return fail("missing required argument `client`");
    std::lock_guard lock(mutex_);
    auto found = clients_.find(id);
    if (found == clients_.end()) return fail("no HTTP client with id " + std::to_string(id));
    return found->second;
}

void HttpService::request(CommandCall call) {
    auto client = find_client(call.args);
    if (!client) return void(call.reply.reject(client.error()));
    auto spec = parse_request(call.args, allow_);
    if (!spec) return void(call.reply.reject(spec.error()));
    auto exchange = std::make_shared<Exchange>();
    exchange->client = std::move(*client);
    exchange->reply = call.reply;
    if (auto prepared = prepare(*exchange, *spec, Settings{limits_, ca_file_}); !prepared)
        return void(call.reply.reject(prepared.error()));
    // The loop only waits on the network; the answer is made on its thread when the transfer ends.
    CURL* easy = exchange->easy.get();
    transfers_.start(easy, [exchange](CURLcode code) { finish(*exchange, code); });
}

void HttpService::drop_client(CommandCall call) {
    auto client = find_client(call.args);
    if (!client) return void(call.reply.reject(client.error()));
    {
        std::lock_guard lock(mutex_);
        // Its connections close when the last of its requests has ended.
        std::erase_if(clients_, [&](const auto& entry) { return entry.second == *client; });
    }
    call.reply.resolve(nullptr);
}

}  // namespace qs
