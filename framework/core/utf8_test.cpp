#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace qs {
namespace {

TEST(Utf8Lossy, KeepsValidTextAndReplacesEachBadSubpart) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF\x62", "a" + r + "b"},
        {"\xC0\xAF", r + r},                  // overlong "/"
        {"\xED\xA0\x80", r + r + r},          // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xE2\x82", r},                      // cut short at the end
        {"\xE2\x82(", r + "("},               // cut short before another character
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(NameText, CarriesAnyNameAsValidTextAndBack) {
    // U+EF00 + byte for each byte that is not UTF-8, and for each byte of a name's own
    // character in U+EF80..U+EFFF; everything else as it is.
    struct Case {
        std::string name, text;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
        {"caf\xE9.txt", "caf\xEE\xBF\xA9.txt"},                    // Latin-1 é: U+EFE9
        {"\x80\xFF", "\xEE\xBE\x80\xEE\xBF\xBF"},                  // U+EF80, U+EFFF
        {"\xE2\x82(", "\xEE\xBF\xA2\xEE\xBE\x82("},                // cut short
        {"\xEE\xBE\x80", "\xEE\xBF\xAE\xEE\xBE\xBE\xEE\xBE\x80"},  // a real U+EF80
        {"\xEE\xBD\xBF", "\xEE\xBD\xBF"},                          // U+EF7F is no escape
        {"/a\xFF/b", "/a\xEE\xBF\xBF/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = name_to_text(c.name);
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(is_valid_utf8(text));
        EXPECT_EQ(text_to_name(text), c.name);
    }
    // Every byte pair round-trips, whatever it is.
    for (int a = 0; a < 256; ++a)
        for (int b = 1; b < 256; ++b) {
            std::string name{static_cast<char>(a ? a : 'x'), static_cast<char>(b), 'z'};
            ASSERT_EQ(text_to_name(name_to_text(name)), name) << a << " " << b;
            ASSERT_TRUE(is_valid_utf8(name_to_text(name)));
        }
}

}  // namespace
}  // namespace qs
