#include "commands/dav_put_file.hpp"

#include "commands/answer_decoding.hpp"
#include "commands/command_args.hpp"
#include "commands/http_status_text.hpp"
#include "commands/upload_exchange.hpp"
#include "commands/upload_proxy.hpp"
#include "commands/whatwg_encoding.hpp"
#include "core/environment.hpp"
#include "core/utf8.hpp"

namespace qs {
namespace {

constexpr std::string_view kCommand = "dav_put_file";
// Nine redirects are followed; a redirect answering the tenth request fails.
constexpr int kMaxRequests = 10;

std::string send_failure(const ClientError& error) {
    return "Failed to send request: " + error.description();
}

ClientError builder_error(std::string cause) {
    return ClientError{ClientError::Kind::builder, std::nullopt, std::move(cause)};
}

// Visible ASCII, blanks, tabs and bytes from 0x80 up; no other control characters.
bool is_valid_header_value(std::string_view value) {
    for (char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
    }
    return true;
}

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303;
}

// The page receives JSON strings, so whatever ends up in an answer is made valid UTF-8.
std::string as_utf8(const std::string& text) {
    return decode_to_utf8(TextEncoding::utf8, text);
}

}  // namespace

Result<std::string> dav_put_file(const UploadArgs& args, const std::atomic<bool>* cancelled) {
    auto client = HttpClient::create();
    if (!client) return fail(send_failure(builder_error("the HTTP client could not be created")));

    auto file = open_file_for_upload(args.file_path);
    if (!file) return fail("Error opening file: " + file.error());
    const std::string boundary = make_form_boundary();
    std::optional<UploadBody> body;
    body.emplace(UploadForm{boundary, args.parent_id, args.relative_path, args.filename}, std::move(*file));

    auto url = parse_request_url(args.url);
    if (!url && !url.error().when_sending) return fail(send_failure(url.error().error));
    const std::string authorization = "Bearer " + args.access_token;
    if (!is_valid_header_value(authorization))
        return fail(send_failure(builder_error("failed to parse header value")));
    if (!url) return fail(send_failure(url.error().error));

    const ProxyVariables& proxies = process_proxy_variables();
    const std::optional<std::string> no_proxy = read_no_proxy(environment_variable);
    const UploadLimits limits = upload_limits_from_environment();
    const std::optional<std::string> ca_file = ca_file_from_environment();

    RequestUrl current = std::move(*url);
    bool send_authorization = true;
    std::optional<std::string> referer;
    for (int request_number = 1;; ++request_number) {
        HttpRequest request;
        request.url = &current;
        request.proxy = proxy_for(current, proxies, no_proxy);
        request.limits = limits;
        request.ca_file = ca_file;
        request.cancelled = cancelled;
        if (send_authorization) request.headers.push_back("authorization: " + authorization);
        request.headers.push_back("accept: application/json");
        if (request_number == 1) {
            request.body = &*body;
            request.headers.push_back("content-type: multipart/form-data; boundary=" + boundary);
        }
        request.headers.push_back("host: " + current.host_header());
        if (request_number == 1) request.headers.push_back("transfer-encoding: chunked");
        if (referer) request.headers.push_back("referer: " + *referer);

        auto response = client->exchange(request);
        // The body goes out once; a redirected request is a GET without it.
        body.reset();
        if (!response) return fail(send_failure(response.error()));

        std::optional<std::string> next_url;
        if (is_followed_redirect(response->status) && response->location)
            next_url = resolve_location(current, *response->location);
        if (next_url) {
            if (request_number >= kMaxRequests)
                return fail(send_failure(
                    ClientError{ClientError::Kind::redirect, current.serialized, "too many redirects"}));
            auto next = parse_request_url(*next_url);
            if (!next) return fail(send_failure(next.error().error));
            // Credentials stay with the host and port they were given for.
            if (next->host != current.host || next->port != current.port) send_authorization = false;
            // No referer leaks from https to plain http.
            if (current.scheme == "https" && next->scheme == "http")
                referer.reset();
            else
                referer = current.target;
            current = std::move(*next);
            continue;
        }

        if (response->status < 200 || response->status > 299)
            return fail("Request failed with status code: " + http_status_text(response->status));
        if (!response->body_complete) return std::string("Empty response body");
        return decode_answer(response->body, response->content_type);
    }
}

void invoke_dav_put_file(CommandCall call, const std::atomic<bool>* cancelled) {
    static constexpr std::string_view kKeys[] = {"accessToken", "url",          "filePath",
                                                 "parentId",    "relativePath", "filename"};
    std::string values[std::size(kKeys)];
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
        auto value = take_string_arg(call.args, kKeys[i], kCommand);
        if (!value) {
            call.reply.reject(value.error());
            return;
        }
        values[i] = std::move(*value);
    }
    call.args = {};
    // `filePath` names a file, in the text form the page holds names in; the other
    // names go to the service as the text they are.
    values[2] = text_to_name(values[2]);
    Result<std::string> result = [&] {
        UploadArgs args{std::move(values[0]), std::move(values[1]), std::move(values[2]),
                        std::move(values[3]), std::move(values[4]), std::move(values[5])};
        return dav_put_file(args, cancelled);
    }();
    if (result)
        call.reply.resolve(json::string(as_utf8(*result)));
    else
        call.reply.reject(as_utf8(result.error()));
}

}  // namespace qs
