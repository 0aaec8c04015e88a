#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace qs {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `i`, or the length of the bad
// subpart to replace (at least 1), negated.
int sequence_at(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    int length;
    unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        if (i + k >= s.size()) return -k;
        unsigned char c = byte(i + k);
        bool ok = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
        if (!ok) return -k;
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        int n = sequence_at(bytes, i);
        if (n < 0) return false;
        i += n;
    }
    return true;
}

std::string name_to_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    auto escape = [&out](unsigned char byte) {
        // U+EF00 + byte, for byte 0x80..0xFF: EE BC|BD|BE|BF xx
        unsigned cp = 0xEF00u + byte;
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    };
    size_t i = 0;
    while (i < bytes.size()) {
        int n = sequence_at(bytes, i);
        // A valid character of the escape range itself (EE BE 80 .. EE BF BF).
        bool escape_range = n == 3 && static_cast<unsigned char>(bytes[i]) == 0xEE &&
                            static_cast<unsigned char>(bytes[i + 1]) >= 0xBE;
        if (n > 0 && !escape_range) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        for (int k = 0, count = n > 0 ? n : -n; k < count; ++k)
            escape(static_cast<unsigned char>(bytes[i + k]));
        i += n > 0 ? n : -n;
    }
    return out;
}

std::string text_to_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        if (byte(i) == 0xEE && i + 2 < text.size() && byte(i + 1) >= 0xBE && byte(i + 1) <= 0xBF &&
            byte(i + 2) >= 0x80 && byte(i + 2) <= 0xBF) {
            unsigned cp = ((byte(i) & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
            out.push_back(static_cast<char>(cp - 0xEF00u));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Valid text is copied in runs; only bad subparts are written one by one.
    size_t i = 0, run_start = 0;
    while (i < bytes.size()) {
        uint64_t word;
        if (i + 8 <= bytes.size() && (std::memcpy(&word, bytes.data() + i, 8), (word & 0x8080808080808080u) == 0)) {
            i += 8;
            continue;
        }
        int n = sequence_at(bytes, i);
        if (n > 0) {
            i += n;
            continue;
        }
        out.append(bytes.substr(run_start, i - run_start));
        out.append(kReplacement);
        i += -n;
        run_start = i;
    }
    out.append(bytes.substr(run_start));
    return out;
}

}  // namespace qs
