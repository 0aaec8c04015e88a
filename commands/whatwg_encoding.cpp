#include "commands/whatwg_encoding.hpp"

#include "core/utf8.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <utility>

namespace qs {
namespace {

enum class Decoder { utf8, single_byte, multi_byte, replacement, utf16be, utf16le, x_user_defined };

struct EncodingInfo {
    std::string_view name;
    Decoder decoder;
    const char* iconv_name;  // for single_byte and multi_byte
};

// Indexed by TextEncoding.
constexpr std::array<EncodingInfo, 40> kEncodings{{
    {"UTF-8", Decoder::utf8, nullptr},
    {"IBM866", Decoder::single_byte, "IBM866"},
    {"ISO-8859-2", Decoder::single_byte, "ISO-8859-2"},
    {"ISO-8859-3", Decoder::single_byte, "ISO-8859-3"},
    {"ISO-8859-4", Decoder::single_byte, "ISO-8859-4"},
    {"ISO-8859-5", Decoder::single_byte, "ISO-8859-5"},
    {"ISO-8859-6", Decoder::single_byte, "ISO-8859-6"},
    {"ISO-8859-7", Decoder::single_byte, "ISO-8859-7"},
    {"ISO-8859-8", Decoder::single_byte, "ISO-8859-8"},
    {"ISO-8859-8-I", Decoder::single_byte, "ISO-8859-8"},
    {"ISO-8859-10", Decoder::single_byte, "ISO-8859-10"},
    {"ISO-8859-13", Decoder::single_byte, "ISO-8859-13"},
    {"ISO-8859-14", Decoder::single_byte, "ISO-8859-14"},
    {"ISO-8859-15", Decoder::single_byte, "ISO-8859-15"},
    {"ISO-8859-16", Decoder::single_byte, "ISO-8859-16"},
    {"KOI8-R", Decoder::single_byte, "KOI8-R"},
    {"KOI8-U", Decoder::single_byte, "KOI8-U"},
    {"macintosh", Decoder::single_byte, "MACINTOSH"},
    {"windows-874", Decoder::single_byte, "WINDOWS-874"},
    {"windows-1250", Decoder::single_byte, "WINDOWS-1250"},
    {"windows-1251", Decoder::single_byte, "WINDOWS-1251"},
    {"windows-1252", Decoder::single_byte, "WINDOWS-1252"},
    {"windows-1253", Decoder::single_byte, "WINDOWS-1253"},
    {"windows-1254", Decoder::single_byte, "WINDOWS-1254"},
    {"windows-1255", Decoder::single_byte, "WINDOWS-1255"},
    {"windows-1256", Decoder::single_byte, "WINDOWS-1256"},
    {"windows-1257", Decoder::single_byte, "WINDOWS-1257"},
    {"windows-1258", Decoder::single_byte, "WINDOWS-1258"},
    {"x-mac-cyrillic", Decoder::single_byte, "MAC-CYRILLIC"},
    // The standard decodes GBK with the gb18030 decoder.
    {"GBK", Decoder::multi_byte, "GB18030"},
    {"gb18030", Decoder::multi_byte, "GB18030"},
    {"Big5", Decoder::multi_byte, "BIG5-HKSCS"},
    {"EUC-JP", Decoder::multi_byte, "EUC-JP"},
    {"ISO-2022-JP", Decoder::multi_byte, "ISO-2022-JP"},
    {"Shift_JIS", Decoder::multi_byte, "WINDOWS-31J"},
    {"EUC-KR", Decoder::multi_byte, "CP949"},
    {"replacement", Decoder::replacement, nullptr},
    {"UTF-16BE", Decoder::utf16be, nullptr},
    {"UTF-16LE", Decoder::utf16le, nullptr},
    {"x-user-defined", Decoder::x_user_defined, nullptr},
}};

struct Label {
    std::string_view label;
    TextEncoding encoding;
};

using enum TextEncoding;

// The standard's label table, sorted by label for binary search.
constexpr Label kLabels[] = {
    {"866", ibm866},
    {"ansi_x3.4-1968", windows_1252},
    {"arabic", iso_8859_6},
    {"ascii", windows_1252},
    {"asmo-708", iso_8859_6},
    {"big5", big5},
    {"big5-hkscs", big5},
    {"chinese", gbk},
    {"cn-big5", big5},
    {"cp1250", windows_1250},
    {"cp1251", windows_1251},
    {"cp1252", windows_1252},
    {"cp1253", windows_1253},
    {"cp1254", windows_1254},
    {"cp1255", windows_1255},
    {"cp1256", windows_1256},
    {"cp1257", windows_1257},
    {"cp1258", windows_1258},
    {"cp819", windows_1252},
    {"cp866", ibm866},
    {"csbig5", big5},
    {"cseuckr", euc_kr},
    {"cseucpkdfmtjapanese", euc_jp},
    {"csgb2312", gbk},
    {"csibm866", ibm866},
    {"csiso2022jp", iso_2022_jp},
    {"csiso2022kr", replacement},
    {"csiso58gb231280", gbk},
    {"csiso88596e", iso_8859_6},
    {"csiso88596i", iso_8859_6},
    {"csiso88598e", iso_8859_8},
    {"csiso88598i", iso_8859_8_i},
    {"csisolatin1", windows_1252},
    {"csisolatin2", iso_8859_2},
    {"csisolatin3", iso_8859_3},
    {"csisolatin4", iso_8859_4},
    {"csisolatin5", windows_1254},
    {"csisolatin6", iso_8859_10},
    {"csisolatin9", iso_8859_15},
    {"csisolatinarabic", iso_8859_6},
    {"csisolatincyrillic", iso_8859_5},
    {"csisolatingreek", iso_8859_7},
    {"csisolatinhebrew", iso_8859_8},
    {"cskoi8r", koi8_r},
    {"csksc56011987", euc_kr},
    {"csmacintosh", macintosh},
    {"csshiftjis", shift_jis},
    {"csunicode", utf16le},
    {"cyrillic", iso_8859_5},
    {"dos-874", windows_874},
    {"ecma-114", iso_8859_6},
    {"ecma-118", iso_8859_7},
    {"elot_928", iso_8859_7},
    {"euc-jp", euc_jp},
    {"euc-kr", euc_kr},
    {"gb18030", gb18030},
    {"gb2312", gbk},
    {"gb_2312", gbk},
    {"gb_2312-80", gbk},
    {"gbk", gbk},
    {"greek", iso_8859_7},
    {"greek8", iso_8859_7},
    {"hebrew", iso_8859_8},
    {"hz-gb-2312", replacement},
    {"ibm819", windows_1252},
    {"ibm866", ibm866},
    {"iso-10646-ucs-2", utf16le},
    {"iso-2022-cn", replacement},
    {"iso-2022-cn-ext", replacement},
    {"iso-2022-jp", iso_2022_jp},
    {"iso-2022-kr", replacement},
    {"iso-8859-1", windows_1252},
    {"iso-8859-10", iso_8859_10},
    {"iso-8859-11", windows_874},
    {"iso-8859-13", iso_8859_13},
    {"iso-8859-14", iso_8859_14},
    {"iso-8859-15", iso_8859_15},
    {"iso-8859-16", iso_8859_16},
    {"iso-8859-2", iso_8859_2},
    {"iso-8859-3", iso_8859_3},
    {"iso-8859-4", iso_8859_4},
    {"iso-8859-5", iso_8859_5},
    {"iso-8859-6", iso_8859_6},
    {"iso-8859-6-e", iso_8859_6},
    {"iso-8859-6-i", iso_8859_6},
    {"iso-8859-7", iso_8859_7},
    {"iso-8859-8", iso_8859_8},
    {"iso-8859-8-e", iso_8859_8},
    {"iso-8859-8-i", iso_8859_8_i},
    {"iso-8859-9", windows_1254},
    {"iso-ir-100", windows_1252},
    {"iso-ir-101", iso_8859_2},
    {"iso-ir-109", iso_8859_3},
    {"iso-ir-110", iso_8859_4},
    {"iso-ir-126", iso_8859_7},
    {"iso-ir-127", iso_8859_6},
    {"iso-ir-138", iso_8859_8},
    {"iso-ir-144", iso_8859_5},
    {"iso-ir-148", windows_1254},
    {"iso-ir-149", euc_kr},
    {"iso-ir-157", iso_8859_10},
    {"iso-ir-58", gbk},
    {"iso8859-1", windows_1252},
    {"iso8859-10", iso_8859_10},
    {"iso8859-11", windows_874},
    {"iso8859-13", iso_8859_13},
    {"iso8859-14", iso_8859_14},
    {"iso8859-15", iso_8859_15},
    {"iso8859-2", iso_8859_2},
    {"iso8859-3", iso_8859_3},
    {"iso8859-4", iso_8859_4},
    {"iso8859-5", iso_8859_5},
    {"iso8859-6", iso_8859_6},
    {"iso8859-7", iso_8859_7},
    {"iso8859-8", iso_8859_8},
    {"iso8859-9", windows_1254},
    {"iso88591", windows_1252},
    {"iso885910", iso_8859_10},
    {"iso885911", windows_874},
    {"iso885913", iso_8859_13},
    {"iso885914", iso_8859_14},
    {"iso885915", iso_8859_15},
    {"iso88592", iso_8859_2},
    {"iso88593", iso_8859_3},
    {"iso88594", iso_8859_4},
    {"iso88595", iso_8859_5},
    {"iso88596", iso_8859_6},
    {"iso88597", iso_8859_7},
    {"iso88598", iso_8859_8},
    {"iso88599", windows_1254},
    {"iso_8859-1", windows_1252},
    {"iso_8859-15", iso_8859_15},
    {"iso_8859-1:1987", windows_1252},
    {"iso_8859-2", iso_8859_2},
    {"iso_8859-2:1987", iso_8859_2},
    {"iso_8859-3", iso_8859_3},
    {"iso_8859-3:1988", iso_8859_3},
    {"iso_8859-4", iso_8859_4},
    {"iso_8859-4:1988", iso_8859_4},
    {"iso_8859-5", iso_8859_5},
    {"iso_8859-5:1988", iso_8859_5},
    {"iso_8859-6", iso_8859_6},
    {"iso_8859-6:1987", iso_8859_6},
    {"iso_8859-7", iso_8859_7},
    {"iso_8859-7:1987", iso_8859_7},
    {"iso_8859-8", iso_8859_8},
    {"iso_8859-8:1988", iso_8859_8},
    {"iso_8859-9", windows_1254},
    {"iso_8859-9:1989", windows_1254},
    {"koi", koi8_r},
    {"koi8", koi8_r},
    {"koi8-r", koi8_r},
    {"koi8-ru", koi8_u},
    {"koi8-u", koi8_u},
    {"koi8_r", koi8_r},
    {"korean", euc_kr},
    {"ks_c_5601-1987", euc_kr},
    {"ks_c_5601-1989", euc_kr},
    {"ksc5601", euc_kr},
    {"ksc_5601", euc_kr},
    {"l1", windows_1252},
    {"l2", iso_8859_2},
    {"l3", iso_8859_3},
    {"l4", iso_8859_4},
    {"l5", windows_1254},
    {"l6", iso_8859_10},
    {"l9", iso_8859_15},
    {"latin1", windows_1252},
    {"latin2", iso_8859_2},
    {"latin3", iso_8859_3},
    {"latin4", iso_8859_4},
    {"latin5", windows_1254},
    {"latin6", iso_8859_10},
    {"logical", iso_8859_8_i},
    {"mac", macintosh},
    {"macintosh", macintosh},
    {"ms932", shift_jis},
    {"ms_kanji", shift_jis},
    {"replacement", replacement},
    {"shift-jis", shift_jis},
    {"shift_jis", shift_jis},
    {"sjis", shift_jis},
    {"sun_eu_greek", iso_8859_7},
    {"tis-620", windows_874},
    {"ucs-2", utf16le},
    {"unicode", utf16le},
    {"unicode-1-1-utf-8", utf8},
    {"unicode11utf8", utf8},
    {"unicode20utf8", utf8},
    {"unicodefeff", utf16le},
    {"unicodefffe", utf16be},
    {"us-ascii", windows_1252},
    {"utf-16", utf16le},
    {"utf-16be", utf16be},
    {"utf-16le", utf16le},
    {"utf-8", utf8},
    {"utf8", utf8},
    {"visual", iso_8859_8},
    {"windows-1250", windows_1250},
    {"windows-1251", windows_1251},
    {"windows-1252", windows_1252},
    {"windows-1253", windows_1253},
    {"windows-1254", windows_1254},
    {"windows-1255", windows_1255},
    {"windows-1256", windows_1256},
    {"windows-1257", windows_1257},
    {"windows-1258", windows_1258},
    {"windows-31j", shift_jis},
    {"windows-874", windows_874},
    {"windows-949", euc_kr},
    {"x-cp1250", windows_1250},
    {"x-cp1251", windows_1251},
    {"x-cp1252", windows_1252},
    {"x-cp1253", windows_1253},
    {"x-cp1254", windows_1254},
    {"x-cp1255", windows_1255},
    {"x-cp1256", windows_1256},
    {"x-cp1257", windows_1257},
    {"x-cp1258", windows_1258},
    {"x-euc-jp", euc_jp},
    {"x-gbk", gbk},
    {"x-mac-cyrillic", x_mac_cyrillic},
    {"x-mac-roman", macintosh},
    {"x-mac-ukrainian", x_mac_cyrillic},
    {"x-sjis", shift_jis},
    {"x-unicode20utf8", utf8},
    {"x-user-defined", x_user_defined},
    {"x-x-big5", big5},
};

static_assert(std::ranges::is_sorted(kLabels, {}, &Label::label), "the label table must stay sorted");

constexpr char32_t kReplacement = 0xFFFD;

const EncodingInfo& info(TextEncoding encoding) {
    return kEncodings[static_cast<std::size_t>(encoding)];
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_ascii_whitespace(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The standard's UTF-8 decoder: each maximal invalid subpart becomes one U+FFFD.
std::string decode_utf8(std::string_view bytes) { return utf8_lossy(bytes); }

std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    std::optional<char16_t> lead;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        const auto unit = static_cast<char16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
        if (lead) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((*lead - 0xD800) << 10) + (unit - 0xDC00));
                lead.reset();
                continue;
            }
            append_utf8(out, kReplacement);
            lead.reset();
        }
        if (unit >= 0xD800 && unit <= 0xDBFF)
            lead = unit;
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
            append_utf8(out, kReplacement);
        else
            append_utf8(out, unit);
    }
    if (lead || i < bytes.size()) append_utf8(out, kReplacement);
    return out;
}

class Iconv {
public:
    explicit Iconv(const char* from) : handle_(::iconv_open("UTF-8", from)) {}
    ~Iconv() {
        if (ok()) ::iconv_close(handle_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return handle_; }

private:
    iconv_t handle_;
};

using HighHalf = std::array<char32_t, 128>;

// Where the C library's tables differ from the standard's indexes.
void correct_single_byte_table(TextEncoding encoding, HighHalf& table) {
    auto set = [&](unsigned byte, char32_t c) { table[byte - 0x80] = c; };
    // The standard fills the holes of the windows-* code pages in 0x80..0x9F
    // with the C1 controls of the same value.
    if (info(encoding).name.starts_with("windows-"))
        for (unsigned b = 0x80; b < 0xA0; ++b)
            if (table[b - 0x80] == kReplacement) set(b, b);
    switch (encoding) {
        case koi8_u:  // the standard's KOI8-U also carries the Belarusian short U
            set(0xAE, 0x045E);
            set(0xBE, 0x040E);
            break;
        case macintosh:
            set(0xC6, 0x2206);
            set(0xF0, 0xF8FF);
            break;
        case windows_1255:
            set(0xCA, 0x05BA);
            break;
        case x_mac_cyrillic:
            set(0xFF, 0x20AC);
            break;
        default:
            break;
    }
}

// Decodes each byte on its own (flushing, so that encodings that wait for a
// combining mark give the base character), then applies the corrections.
HighHalf build_single_byte_table(TextEncoding encoding) {
    HighHalf table;
    table.fill(kReplacement);
    Iconv converter(info(encoding).iconv_name);
    if (converter.ok()) {
        for (unsigned b = 0x80; b < 0x100; ++b) {
            char in = static_cast<char>(b);
            char* in_ptr = &in;
            std::size_t in_left = 1;
            char out[8];
            char* out_ptr = out;
            std::size_t out_left = sizeof out;
            ::iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
            if (::iconv(converter.get(), &in_ptr, &in_left, &out_ptr, &out_left) ==
                static_cast<std::size_t>(-1))
                continue;
            if (::iconv(converter.get(), nullptr, nullptr, &out_ptr, &out_left) ==
                static_cast<std::size_t>(-1))
                continue;
            std::string produced(out, out_ptr);
            std::string decoded = decode_utf8(produced);
            // Exactly one code point is expected; anything else stays U+FFFD.
            const auto lead = static_cast<unsigned char>(decoded.empty() ? 0 : decoded[0]);
            std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            if (decoded.empty() || decoded.size() != length) continue;
            char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
            for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (decoded[k] & 0x3F);
            table[b - 0x80] = c;
        }
    }
    correct_single_byte_table(encoding, table);
    return table;
}

const HighHalf& single_byte_table(TextEncoding encoding) {
    static std::array<HighHalf, kEncodings.size()> tables;
    static std::array<std::once_flag, kEncodings.size()> built;
    const auto index = static_cast<std::size_t>(encoding);
    std::call_once(built[index], [&] { tables[index] = build_single_byte_table(encoding); });
    return tables[index];
}

std::string decode_single_byte(TextEncoding encoding, std::string_view bytes) {
    const HighHalf& table = single_byte_table(encoding);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        if (b < 0x80)
            out += byte;
        else
            append_utf8(out, table[b - 0x80]);
    }
    return out;
}

// How the C library's converters are brought in line with the standard for the
// multi-byte encodings.
struct MultiByteRules {
    bool (*is_lead)(unsigned char) = nullptr;
    std::initializer_list<std::pair<char32_t, char32_t>> substitutions;  // library's choice -> standard's
    bool c1_is_error = false;  // the library passes stray 0x80..0x9F through; the standard refuses them
};

bool lead_81_fe(unsigned char b) {
    return b >= 0x81 && b <= 0xFE;
}
bool lead_shift_jis(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool lead_euc_jp(unsigned char b) {
    return b == 0x8E || b == 0x8F || (b >= 0xA1 && b <= 0xFE);
}
bool no_lead(unsigned char) {
    return false;
}

// The JIS X 0208 characters the standard maps as Windows does.
constexpr std::initializer_list<std::pair<char32_t, char32_t>> kJisSubstitutions = {
    {0x301C, 0xFF5E}, {0x2016, 0x2225}, {0x2212, 0xFF0D},
    {0x00A2, 0xFFE0}, {0x00A3, 0xFFE1}, {0x00AC, 0xFFE2}};

// As above; shift-in and shift-out are errors in the standard's ISO-2022-JP.
constexpr std::initializer_list<std::pair<char32_t, char32_t>> kIso2022JpSubstitutions = {
    {0x301C, 0xFF5E}, {0x2016, 0x2225}, {0x2212, 0xFF0D},       {0x00A2, 0xFFE0},
    {0x00A3, 0xFFE1}, {0x00AC, 0xFFE2}, {0x000E, kReplacement}, {0x000F, kReplacement}};

// Big5 characters the standard maps as Windows does.
constexpr std::initializer_list<std::pair<char32_t, char32_t>> kBig5Substitutions = {
    {0xFF0F, 0x2215}, {0xFF64, 0xFE51}, {0xFF3C, 0xFE68}, {0x00A3, 0xFFE1},
    {0x00A5, 0xFFE5}, {0x2641, 0x2295}, {0x00A2, 0xFFE0}, {0x203E, 0x00AF},
    {0x223C, 0xFF5E}, {0x2022, 0x2027}, {0x2609, 0x2299}};

MultiByteRules multi_byte_rules(TextEncoding encoding) {
    switch (encoding) {
        case gbk:
        case gb18030:
            return {lead_81_fe, {}, false};
        case big5:
            return {lead_81_fe, kBig5Substitutions, true};
        case euc_jp:
            return {lead_euc_jp, kJisSubstitutions, true};
        case iso_2022_jp:
            return {no_lead, kIso2022JpSubstitutions, false};
        case shift_jis:
            return {lead_shift_jis, {}, false};
        case euc_kr:
            return {lead_81_fe, {}, false};
        default:
            return {};
    }
}

// Bytes the standard decodes on their own where the C library refuses them.
std::optional<char32_t> lone_byte_in_multi_byte(TextEncoding encoding, unsigned char b) {
    if ((encoding == gbk || encoding == gb18030) && b == 0x80) return 0x20AC;
    if (encoding == shift_jis && b == 0x80) return 0x80;
    return std::nullopt;
}

// The library asks for more input after a lead byte and a digit, but a third
// byte that cannot follow them makes it an error of the lead byte alone.
bool gb18030_false_start(TextEncoding encoding, const char* bytes, std::size_t left) {
    if (encoding != gbk && encoding != gb18030) return false;
    if (left < 3) return false;
    const auto third = static_cast<unsigned char>(bytes[2]);
    return third < 0x81 || third > 0xFE;
}

// Replaces code points in valid UTF-8 text.
std::string substitute(std::string text, const MultiByteRules& rules) {
    if (rules.substitutions.size() == 0 && !rules.c1_is_error) return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (text[i + k] & 0x3F);
        i += length;
        if (rules.c1_is_error && c >= 0x80 && c <= 0x9F) c = kReplacement;
        for (auto [from, to] : rules.substitutions)
            if (c == from) c = to;
        append_utf8(out, c);
    }
    return out;
}

std::string decode_multi_byte(TextEncoding encoding, std::string_view bytes) {
    Iconv converter(info(encoding).iconv_name);
    if (!converter.ok()) return decode_utf8(bytes);
    const MultiByteRules rules = multi_byte_rules(encoding);
    std::string out;
    std::string buffer(std::max<std::size_t>(bytes.size() * 3 + 16, 64), '\0');
    char* in_ptr = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (true) {
        char* out_ptr = buffer.data();
        std::size_t out_left = buffer.size();
        std::size_t result = in_left ? ::iconv(converter.get(), &in_ptr, &in_left, &out_ptr, &out_left)
                                     : ::iconv(converter.get(), nullptr, nullptr, &out_ptr, &out_left);
        const int error = errno;
        out.append(buffer.data(), out_ptr);
        if (result != static_cast<std::size_t>(-1)) {
            if (in_left == 0) {
                // Flush what a stateful converter still holds, then stop.
                out_ptr = buffer.data();
                out_left = buffer.size();
                ::iconv(converter.get(), nullptr, nullptr, &out_ptr, &out_left);
                out.append(buffer.data(), out_ptr);
                break;
            }
            continue;
        }
        if (error == E2BIG) continue;
        const auto b = static_cast<unsigned char>(*in_ptr);
        const bool pair = in_left >= 2 && rules.is_lead && rules.is_lead(b) &&
                          static_cast<unsigned char>(in_ptr[1]) >= 0x80;
        if (error == EINVAL && !pair && !gb18030_false_start(encoding, in_ptr, in_left)) {
            // A sequence cut off by the end of the input: one error for all of it.
            append_utf8(out, kReplacement);
            break;
        }
        // A lead byte and a non-ASCII byte after it make one error; an ASCII byte
        // after a lead is read again on its own.
        const std::size_t skip = pair ? 2 : 1;
        append_utf8(out, pair ? kReplacement : lone_byte_in_multi_byte(encoding, b).value_or(kReplacement));
        in_ptr += skip;
        in_left -= skip;
        ::iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return substitute(std::move(out), rules);
}

}  // namespace

std::optional<TextEncoding> encoding_for_label(std::string_view label) {
    while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
    std::string lowered(label);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto found = std::ranges::lower_bound(kLabels, std::string_view(lowered), {}, &Label::label);
    if (found == std::end(kLabels) || found->label != lowered) return std::nullopt;
    return found->encoding;
}

std::string_view encoding_name(TextEncoding encoding) {
    return info(encoding).name;
}

std::string decode_to_utf8(TextEncoding encoding, std::string_view bytes) {
    switch (info(encoding).decoder) {
        case Decoder::utf8:
            return decode_utf8(bytes);
        case Decoder::single_byte:
            return decode_single_byte(encoding, bytes);
        case Decoder::multi_byte:
            return decode_multi_byte(encoding, bytes);
        case Decoder::replacement:
            return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
        case Decoder::utf16be:
            return decode_utf16(bytes, true);
        case Decoder::utf16le:
            return decode_utf16(bytes, false);
        case Decoder::x_user_defined: {
            std::string out;
            for (char byte : bytes) {
                const auto b = static_cast<unsigned char>(byte);
                append_utf8(out, b < 0x80 ? b : 0xF780 + b - 0x80);
            }
            return out;
        }
    }
    return decode_utf8(bytes);
}

}  // namespace qs
