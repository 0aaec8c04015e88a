#include "commands/answer_decoding.hpp"

#include <gtest/gtest.h>

#include "commands/whatwg_encoding.hpp"

namespace qs {
namespace {

TEST(AnswerDecoding, CharsetIsTakenFromAWellFormedMediaType) {
    struct Case {
        std::string content_type;
        std::optional<std::string> charset;
    };
    const Case cases[] = {
        {"text/plain; charset=utf-8", "utf-8"},
        {"text/plain;charset=\"ISO-8859-1\"", "ISO-8859-1"},
        {"application/json; foo=bar; CHARSET=koi8-r ; x=y", "koi8-r"},
        {"text/plain; charset=latin1; charset=utf-8", "latin1"},
        {"text/plain", std::nullopt},
        {"text/plain; charset=", std::nullopt},
        {"text/plain charset=latin1", std::nullopt},
        {"charset=latin1", std::nullopt},
        {"text/plain; charset=caf\xc3\xa9", std::nullopt},  // not visible ASCII
        {"text/plain; charset=\"latin1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(charset_of_content_type(c.content_type), c.charset) << c.content_type;
}

TEST(AnswerDecoding, LabelsFollowTheEncodingStandard) {
    struct Case {
        std::string label;
        std::optional<std::string_view> name;
    };
    const Case cases[] = {
        {"ISO-8859-1", "windows-1252"},
        {" latin1\t", "windows-1252"},
        {"US-ASCII", "windows-1252"},
        {"iso-8859-9", "windows-1254"},
        {"utf-16", "UTF-16LE"},
        {"unicodefffe", "UTF-16BE"},
        {"gb2312", "GBK"},
        {"iso-2022-kr", "replacement"},
        {"koi8-ru", "KOI8-U"},
        {"tis-620", "windows-874"},
        {"utf-7", std::nullopt},
        {"latin 1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto encoding = encoding_for_label(c.label);
        EXPECT_EQ(encoding ? std::optional(encoding_name(*encoding)) : std::nullopt, c.name) << c.label;
    }
}

TEST(AnswerDecoding, DecodesByLabelAndByteOrderMarkAndNeverFails) {
    struct Case {
        std::optional<std::string> content_type;
        std::string body;
        std::string text;
    };
    const std::string fffd = "\xef\xbf\xbd";
    const Case cases[] = {
        {std::nullopt, "plain {\"id\":1}", "plain {\"id\":1}"},
        {"text/plain; charset=latin1", "\x80\x81\x9f\xe9", "\xe2\x82\xac\xc2\x81\xc5\xb8\xc3\xa9"},
        {"text/plain; charset=iso-8859-2", "\xa1", "\xc4\x84"},
        // Where the C library's tables differ, the standard's win.
        {"text/plain; charset=koi8-u", "\xae\xbe", "\xd1\x9e\xd0\x8e"},
        {"text/plain; charset=mac", "\xf0", "\xef\xa3\xbf"},
        {"text/plain; charset=windows-1255", "\xca", "\xd6\xba"},
        {"text/plain; charset=windows-1253", "\x81\xaa", "\xc2\x81" + fffd},
        {"text/plain; charset=x-user-defined", "a\x80", "a\xef\x9e\x80"},
        // Byte-order marks override the label and are dropped.
        {"text/plain; charset=latin1",
         "\xef\xbb\xbf"
         "caf\xc3\xa9",
         "caf\xc3\xa9"},
        {"text/plain; charset=utf-8", std::string("\xff\xfeh\0i\0", 6), "hi"},
        {std::nullopt, std::string("\xfe\xff\0h\0i", 6), "hi"},
        {"text/plain; charset=utf-16be", std::string("\0h\xd8\x3d\xde\x00", 6), "h\xf0\x9f\x98\x80"},
        {"text/plain; charset=utf-16le", std::string("h\0\x00\xd8i\0", 6), "h" + fffd + "i"},
        {"text/plain; charset=utf-16le", std::string("h\0i", 3), "h" + fffd},
        // Malformed UTF-8: one U+FFFD per maximal invalid part.
        {"text/plain; charset=x-unknown", "\xe2\x82x", fffd + "x"},
        {std::nullopt, "\xf0\x80\x80", fffd + fffd + fffd},
        {std::nullopt, "\xed\xa0\x80", fffd + fffd + fffd},
        {std::nullopt, "\xc0\xaf\xff", fffd + fffd + fffd},
        {"text/plain; charset=iso-2022-kr", "abc", fffd},
        {"text/plain; charset=iso-2022-kr", "", ""},
        // Multi-byte encodings.
        {"text/plain; charset=shift_jis", "\x82\xa0\x80", "\xe3\x81\x82\xc2\x80"},
        {"text/plain; charset=gbk", "\x80\xd6\xd0", "\xe2\x82\xac\xe4\xb8\xad"},
        {"text/plain; charset=gb18030", "\x81\x30\x81\x30", "\xc2\x80"},
        {"text/plain; charset=euc-kr", "\xb0\xa1", "\xea\xb0\x80"},
        {"text/plain; charset=big5", "\xa4\x40\x80", "\xe4\xb8\x80" + fffd},
        {"text/plain; charset=euc-jp", "\xa1\xc1\xa4\xa2", "\xef\xbd\x9e\xe3\x81\x82"},
        {"text/plain; charset=iso-2022-jp", "\x1b$B$\"\x1b(Bx", "\xe3\x81\x82x"},
        {"text/plain; charset=shift_jis",
         "\x82\xff"
         "a\x82",
         fffd + "a" + fffd},
    };
    for (const auto& c : cases) {
        auto type = c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
        EXPECT_EQ(decode_answer(c.body, type), c.text) << c.content_type.value_or("(none)");
    }
}

// Faults the C library's converters had, decoded as the Encoding Standard says.
// Bodies come from buffers of their exact size: nothing may be read past them.
TEST(AnswerDecoding, LegacyEncodingsRecoverFromErrorsAsTheStandardSays) {
    struct Case {
        std::string label;
        std::string body;
        std::string text;
    };
    const std::string fffd = "\xef\xbf\xbd";
    const Case cases[] = {
        // A bad pair is consumed whole; an ASCII trail is read again.
        {"euc-kr", "A\xa2\xe8", "A" + fffd},
        {"euc-kr", "\xa2\xe8" "A", fffd + "A"},
        {"euc-kr", "\xa2" "0", fffd + "0"},
        // ISO-2022-JP stays in two-byte text after an error, knows katakana,
        // puts back what follows a bad escape, and refuses an escape that
        // selects nothing before the next one.
        {"iso-2022-jp", "\x1b$B\x22\x2f\x30\x21", fffd + "\xe4\xba\x9c"},
        {"iso-2022-jp", "\x1b(I\x21\x5f\x60", "\xef\xbd\xa1\xef\xbe\x9f" + fffd},
        {"iso-2022-jp", "A\x1b" "A", "A" + fffd + "A"},
        {"iso-2022-jp", "\x1b$B\x1b(BA", fffd + "A"},
        {"iso-2022-jp", "\x1b$B\n\x7f", fffd + fffd},
        {"iso-2022-jp", "\x1b$B\x30", fffd},
        // A gb18030 four-byte sequence without a code point is one error.
        {"gb18030", "\x84\x31\xa5\x30\x84\x31\xa5\x30", fffd + fffd},
        {"gbk", "\x84\x31\xa5\x30" "A", fffd + "A"},
        {"gb18030", "\x84\x31\x82\x36\xa3\xa0\xfe\x51", "\xef\xb8\x90\xe3\x80\x80\xee\xa0\x96"},
        // Characters only the standard's tables have.
        {"big5", "\xa3\xe1\x8e\x69\xfd\xbb", "\xe2\x82\xac\xe7\xae\xb8\xe6\xb8\xaf"},
        {"big5", "\x88\x62", "\xc3\x8a\xcc\x84"},
        {"euc-jp", "\xad\xa1\xf9\xa1", "\xe2\x91\xa0\xe7\xba\x8a"},
        {"iso-2022-jp", "\x1b$B\x2d\x21", "\xe2\x91\xa0"},
        // JIS X 0212 without a code point: one error for the three bytes.
        {"euc-jp", "\x8f\xa1\xa1", fffd},
    };
    for (const auto& c : cases) {
        const std::vector<char> body(c.body.begin(), c.body.end());
        EXPECT_EQ(decode_answer(std::string_view(body.data(), body.size()), "text/plain; charset=" + c.label), c.text)
            << c.label << " " << c.body;
    }
}

}  // namespace
}  // namespace qs
