#include "app/asset_server.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qs {
namespace {

std::vector<unsigned char> brotli(std::string_view text) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                      text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

const std::string kIndex = "<!doctype html><div id=\"root\"></div>";
const std::string kStyle = "body { margin: 0 }";
const std::string kAbout = "<p>about</p>";
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest of a picture";
const std::string kCafe = "caf\xC3\xA9";
const std::string kReplaced = "bad\xEF\xBF\xBD";  // U+FFFD in place of an ill-formed byte

// A small asset table like the generated one: key to Brotli-compressed bytes.
class AssetServerTest : public ::testing::Test {
protected:
    AssetServerTest() {
        add("/index.html", brotli(kIndex));
        add("/assets/index-abc.css", brotli(kStyle));
        add("/about.html", brotli(kAbout));
        add("/assets/picture.dat", brotli(kPng));
        add("/" + kCafe + ".txt", brotli("coffee"));
        add("/" + kReplaced + ".txt", brotli("replaced"));
        add("/broken.js", {0xFF, 0xFF, 0xFF, 0xFF});
        for (size_t i = 0; i < keys_.size(); ++i) table_.push_back(Asset{keys_[i], blobs_[i]});
    }

    AssetServer server(AssetTable table) {
        return AssetServer(table, "quillsafe://localhost",
                           [this](std::string_view line) { log_.emplace_back(line); });
    }

    void add(std::string key, std::vector<unsigned char> blob) {
        keys_.push_back(std::move(key));
        blobs_.push_back(std::move(blob));
    }

    std::vector<std::string> keys_;
    std::vector<std::vector<unsigned char>> blobs_;
    std::vector<Asset> table_;
    std::vector<std::string> log_;
};

TEST_F(AssetServerTest, ServesKeysWithFallbacksAndContentTypes) {
    struct Case {
        std::string path;
        std::string body;
        std::string type;
        std::string log;  // the standard-error line, "" when none
    };
    const Case cases[] = {
        {"/", kIndex, "text/html", ""},
        {"", kIndex, "text/html", ""},
        {"/index.html", kIndex, "text/html", ""},
        {"/assets/index-abc.css?v=1", kStyle, "text/css", ""},
        {"/assets/index-abc.css#top", kStyle, "text/css", ""},
        {"/assets/index-abc.css/", kStyle, "text/css", ""},
        // No asset and no .html twin: the single-page fallback, typed by the requested path.
        {"/settings", kIndex, "text/html", "Asset `settings` not found; fallback to settings.html"},
        {"/missing.svg", kIndex, "image/svg+xml",
         "Asset `missing.svg` not found; fallback to missing.svg.html"},
        {"/gone.css?v=2", kIndex, "text/css", "Asset `gone.css` not found; fallback to gone.css.html"},
        {"/about", kAbout, "text/html", "Asset `about` not found; fallback to about.html"},
        // The signature wins over the extension.
        {"/assets/picture.dat", kPng, "image/png", ""},
        {"/caf%C3%A9.txt", "coffee", "text/plain", ""},
        {"/bad%FF.txt", "replaced", "text/plain", ""},
        // A blob that does not decompress counts as missing.
        {"/broken.js", kIndex, "text/javascript", "Asset `broken.js` not found; fallback to broken.js.html"},
    };
    AssetServer assets = server(table_);
    for (const Case& c : cases) {
        SCOPED_TRACE("path " + c.path);
        log_.clear();
        auto served = assets.serve(c.path);
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served->body, c.body);
        EXPECT_EQ(served->content_type, c.type);
        EXPECT_EQ(log_, c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
        using Header = std::pair<std::string, std::string>;
        EXPECT_EQ(served->headers,
                  (std::vector<Header>{{"Access-Control-Allow-Origin", "quillsafe://localhost"}}));
    }
}

TEST_F(AssetServerTest, FailsWhenNotEvenTheIndexIsThere) {
    std::vector<Asset> without_index(table_.begin() + 1, table_.end());
    AssetServer assets = server(without_index);
    EXPECT_TRUE(assets.serve("/about"));
    EXPECT_FALSE(assets.serve("/settings"));
    EXPECT_FALSE(assets.serve("/"));
}

TEST(AssetContentType, FollowsTheExtensionAndNeverSniffsSvg) {
    struct Case {
        std::string key;
        std::string bytes;
        std::string type;
    };
    const Case cases[] = {
        {"a.css", "", "text/css"},
        {"a.less", "", "text/css"},
        {"a.csv", "", "text/csv"},
        {"a.ico", "", "image/vnd.microsoft.icon"},
        {"a.mjs", "", "text/javascript"},
        {"a.jsonld", "", "application/ld+json"},
        {"a.json", "", "application/json"},
        {"a.mp4", "", "video/mp4"},
        {"a.bin", "", "application/octet-stream"},
        {"a.rtf", "", "application/rtf"},
        {"a.txt", "", "text/plain"},
        {"a.weird", "", "text/html"},
        {"no-extension", "", "text/html"},
        {"a.tar.gz", "", "text/html"},
        {"font.ttf", std::string("\x00\x01\x00\x00", 4), "application/font-sfnt"},
        {"photo.jpg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"icon.svg", kPng, "image/svg+xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(AssetServer::content_type_for(c.key, c.bytes), c.type);
    }
}

}  // namespace
}  // namespace qs
