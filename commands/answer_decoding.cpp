#include "commands/answer_decoding.hpp"

#include "commands/whatwg_encoding.hpp"

namespace qs {
namespace {

bool is_token_char(char c) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_visible_ascii(std::string_view text) {
    for (char c : text)
        if (!((c >= 0x20 && c < 0x7F) || c == '\t')) return false;
    return true;
}

// A small cursor over the media type grammar:
//   type "/" subtype *( OWS ";" OWS [ name "=" ( token / quoted-string ) ] ) OWS
class MediaTypeReader {
public:
    explicit MediaTypeReader(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }
    void skip_blanks() {
        while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    bool take(char c) {
        if (at_end() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    std::optional<std::string_view> token() {
        std::size_t start = pos_;
        while (!at_end() && is_token_char(text_[pos_])) ++pos_;
        if (pos_ == start) return std::nullopt;
        return text_.substr(start, pos_ - start);
    }
    std::optional<std::string> quoted_string() {
        if (!take('"')) return std::nullopt;
        std::string value;
        while (!at_end()) {
            char c = text_[pos_++];
            if (c == '"') return value;
            if (c == '\\') {
                if (at_end()) return std::nullopt;
                c = text_[pos_++];
            }
            value += c;
        }
        return std::nullopt;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> charset_of_content_type(std::string_view content_type) {
    if (!is_visible_ascii(content_type)) return std::nullopt;
    MediaTypeReader reader(content_type);
    reader.skip_blanks();
    if (!reader.token() || !reader.take('/') || !reader.token()) return std::nullopt;
    std::optional<std::string> charset;
    while (true) {
        reader.skip_blanks();
        if (reader.at_end()) return charset;
        if (!reader.take(';')) return std::nullopt;
        reader.skip_blanks();
        if (reader.at_end()) return charset;
        if (reader.take(';')) continue;  // an empty parameter
        auto name = reader.token();
        if (!name || !reader.take('=')) return std::nullopt;
        std::optional<std::string> value;
        if (auto token = reader.token())
            value = std::string(*token);
        else
            value = reader.quoted_string();
        if (!value) return std::nullopt;
        // The first charset parameter counts.
        if (!charset && equals_ignoring_case(*name, "charset")) charset = std::move(value);
    }
}

std::string decode_answer(std::string_view body, std::optional<std::string_view> content_type) {
    TextEncoding encoding = TextEncoding::utf8;
    if (content_type)
        if (auto label = charset_of_content_type(*content_type))
            encoding = encoding_for_label(*label).value_or(TextEncoding::utf8);
    if (body.starts_with("\xEF\xBB\xBF")) return decode_to_utf8(TextEncoding::utf8, body.substr(3));
    if (body.starts_with("\xFF\xFE")) return decode_to_utf8(TextEncoding::utf16le, body.substr(2));
    if (body.starts_with("\xFE\xFF")) return decode_to_utf8(TextEncoding::utf16be, body.substr(2));
    return decode_to_utf8(encoding, body);
}

}  // namespace qs
