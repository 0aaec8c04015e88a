#include "app/window/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <memory>

#include "app/asset_server.hpp"
#include "core/log.hpp"

namespace qs {
namespace {

void answer(WebKitURISchemeRequest* request, gpointer server_data) {
    const auto& server = *static_cast<const AssetServer*>(server_data);
    auto served = server.serve(request_target(webkit_uri_scheme_request_get_uri(request)));
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream keeps the decompressed body alive without another copy.
    auto body = std::make_unique<std::string>(std::move(served->body));
    gsize length = body->size();
    const char* data = body->data();
    GBytes* bytes = g_bytes_new_with_free_func(
        data, length, [](gpointer owned) { std::unique_ptr<std::string>(static_cast<std::string*>(owned)); },
        body.release());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    // The engine uses the content type above; fetch() only sees headers, so send it there too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    for (const auto& [name, value] : served->headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

std::string request_target(std::string_view uri) {
    auto authority = uri.find("://");
    std::string_view rest = authority == std::string_view::npos ? uri : uri.substr(authority + 3);
    auto target = rest.find_first_of("/?#");
    if (target == std::string_view::npos) return {};
    rest = rest.substr(target);
    // The fragment never belongs to a request.
    rest = rest.substr(0, rest.find('#'));
    if (rest.starts_with('?')) return "/" + std::string(rest);
    return std::string(rest);
}

void install_asset_scheme(WebKitWebContext* context, AssetTable assets) {
    auto server = std::make_unique<AssetServer>(assets, std::string(kAppOrigin),
                                                [](std::string_view line) { log_line(line); });
    std::string scheme(kAssetScheme);
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(), answer, server.release(),
        [](gpointer data) { std::unique_ptr<AssetServer>(static_cast<AssetServer*>(data)); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace qs
