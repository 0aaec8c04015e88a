#pragma once
// Text encodings as the WHATWG Encoding Standard names and decodes them: the
// label table, and decoding that never fails (malformed input becomes U+FFFD),
// by the standard's own decoders and index tables (whatwg_decoders.hpp).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

enum class TextEncoding {
    utf8,
    ibm866,
    iso_8859_2,
    iso_8859_3,
    iso_8859_4,
    iso_8859_5,
    iso_8859_6,
    iso_8859_7,
    iso_8859_8,
    iso_8859_8_i,
    iso_8859_10,
    iso_8859_13,
    iso_8859_14,
    iso_8859_15,
    iso_8859_16,
    koi8_r,
    koi8_u,
    macintosh,
    windows_874,
    windows_1250,
    windows_1251,
    windows_1252,
    windows_1253,
    windows_1254,
    windows_1255,
    windows_1256,
    windows_1257,
    windows_1258,
    x_mac_cyrillic,
    gbk,
    gb18030,
    big5,
    euc_jp,
    iso_2022_jp,
    shift_jis,
    euc_kr,
    replacement,
    utf16be,
    utf16le,
    x_user_defined,
};

// The encoding a label names (ASCII whitespace around it ignored, letter case
// ignored), or nothing for a label the standard does not know.
std::optional<TextEncoding> encoding_for_label(std::string_view label);

// Every label the table knows (lower case).
std::vector<std::string_view> encoding_labels();

// The standard's name of the encoding, e.g. "windows-1252".
std::string_view encoding_name(TextEncoding encoding);

// Decodes `bytes` (no byte-order-mark handling) to UTF-8.
std::string decode_to_utf8(TextEncoding encoding, std::string_view bytes);

}  // namespace qs
