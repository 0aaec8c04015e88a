#pragma once
// The Encoding Standard's index tables. The definitions are generated at build
// time by tools/encoding/generate-indexes.mjs from a maintained npm package's
// copy of the standard's index files; nothing here is typed in by hand.
// Every table maps a pointer to a code point; 0 marks a pointer without one.
#include <array>
#include <cstdint>
#include <span>

namespace qs::encoding_index {

// Multi-byte indexes, as long as their last pointer with a code point: a
// pointer at or past the end has none.
extern const std::span<const char16_t> jis0208;
extern const std::span<const char16_t> jis0212;
extern const std::span<const char16_t> euc_kr;
extern const std::span<const char16_t> gb18030;
extern const std::span<const char32_t> big5;

// Where the gb18030 four-byte pointers start a run of consecutive code points,
// in ascending pointer order; the first starts at pointer 0.
struct Range {
    std::uint32_t pointer;
    char32_t code_point;
};
extern const std::span<const Range> gb18030_ranges;

// Single-byte indexes: the code points of the bytes 0x80 to 0xFF.
using SingleByte = std::array<char16_t, 128>;
extern const SingleByte ibm866, iso_8859_2, iso_8859_3, iso_8859_4, iso_8859_5, iso_8859_6, iso_8859_7,
    iso_8859_8, iso_8859_10, iso_8859_13, iso_8859_14, iso_8859_15, iso_8859_16, koi8_r, koi8_u, macintosh,
    windows_874, windows_1250, windows_1251, windows_1252, windows_1253, windows_1254, windows_1255,
    windows_1256, windows_1257, windows_1258, x_mac_cyrillic;

}  // namespace qs::encoding_index
