#include "app/asset_server.hpp"

#include "core/utf8.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace qs {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string_view sniff(std::string_view b) {
    auto starts = [&](std::string_view sig) { return b.substr(0, sig.size()) == sig; };
    using namespace std::string_view_literals;
    if (starts("\x89PNG\r\n\x1A\n"sv)) return "image/png";
    if (starts("\xFF\xD8\xFF"sv)) return "image/jpeg";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    if (starts("RIFF") && b.size() >= 12 && b.substr(8, 4) == "WEBP") return "image/webp";
    if (starts("BM")) return "image/bmp";
    if (starts("\x00\x00\x01\x00"sv)) return "image/x-icon";
    if (starts("\x00\x01\x00\x00"sv) || starts("OTTO") || starts("true")) return "application/font-sfnt";
    if (starts("wOFF")) return "application/font-woff";
    if (starts("wOF2")) return "font/woff2";
    if (starts("%PDF-")) return "application/pdf";
    return {};
}

}  // namespace

AssetServer::AssetServer(AssetTable table, std::string origin, Logger log)
    : table_(table), origin_(std::move(origin)), log_(std::move(log)) {}

std::string AssetServer::request_key(std::string_view path) {
    path = path.substr(0, path.find('?'));
    path = path.substr(0, path.find('#'));
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = utf8_lossy(percent_decode(path));
    if (decoded.empty()) return "index.html";
    if (decoded.starts_with('/')) decoded.erase(0, 1);
    return decoded;
}

std::string AssetServer::content_type_for(std::string_view key, std::string_view bytes) {
    if (!key.ends_with(".svg"))
        if (auto sniffed = sniff(bytes); !sniffed.empty()) return std::string(sniffed);
    auto dot = key.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? key : key.substr(dot + 1);
    static const std::array<std::pair<std::string_view, std::string_view>, 16> table{{
        {"css", "text/css"}, {"less", "text/css"}, {"sass", "text/css"}, {"styl", "text/css"},
        {"csv", "text/csv"}, {"html", "text/html"}, {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"json", "application/json"},
        {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"}, {"bin", "application/octet-stream"},
        {"rtf", "application/rtf"}, {"svg", "image/svg+xml"}, {"txt", "text/plain"},
    }};
    for (auto [name, type] : table)
        if (name == ext) return std::string(type);
    return "text/html";
}

const Asset* AssetServer::find(std::string_view key) const {
    for (const Asset& asset : table_)
        if (asset.key.size() == key.size() + 1 && asset.key.front() == '/' && asset.key.substr(1) == key)
            return &asset;
    return nullptr;
}

Result<std::string> AssetServer::decompress(const Asset& asset) const {
    std::string out;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return fail("out of memory");
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> owner(state, BrotliDecoderDestroyInstance);
    size_t available_in = asset.compressed.size();
    const uint8_t* next_in = asset.compressed.data();
    std::array<uint8_t, 65536> buffer;
    while (true) {
        size_t available_out = buffer.size();
        uint8_t* next_out = buffer.data();
        auto result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return fail("asset `" + std::string(asset.key) + "` does not decompress");
    }
}

Result<AssetResponse> AssetServer::serve(std::string_view path) const {
    std::string key = request_key(path);
    auto load = [&](std::string_view k) -> Result<std::string> {
        const Asset* asset = find(k);
        if (!asset) return fail("missing");
        return decompress(*asset);
    };
    auto body = load(key);
    if (!body) {
        log_("Asset `" + key + "` not found; fallback to " + key + ".html");
        body = load(key + ".html");
        if (!body) body = load("index.html");
        if (!body) return fail("asset `" + key + "` not found and no index.html to fall back to");
    }
    AssetResponse response;
    response.content_type = content_type_for(key, *body);
    response.body = std::move(*body);
    response.headers.emplace_back("Access-Control-Allow-Origin", origin_);
    return response;
}

}  // namespace qs
