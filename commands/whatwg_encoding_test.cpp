// Our decoders beside an independent implementation of the Encoding Standard
// (commands/testing/reference_decoder.hpp): whole byte spaces, error recovery,
// and random bodies for every label. Bodies are decoded from buffers of their
// exact size, so the sanitizer build catches any read past them.
#include "commands/whatwg_encoding.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "commands/answer_decoding.hpp"
#include "commands/testing/reference_decoder.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"

namespace qs {
namespace {

using testing::ReferenceBatch;
using testing::ReferenceMode;

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// "1B 24 42" -> the three bytes.
std::string from_hex(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
        i += 2;
    }
    return bytes;
}

TextEncoding encoding_of(std::string_view label) {
    auto encoding = encoding_for_label(label);
    EXPECT_TRUE(encoding) << label;
    return encoding.value_or(TextEncoding::utf8);
}

// Ours, from a buffer exactly as long as the body.
std::string decode_exactly(ReferenceMode mode, std::string_view label, std::string_view body) {
    const std::vector<char> exact(body.begin(), body.end());
    const std::string_view bytes(exact.data(), exact.size());
    if (mode == ReferenceMode::decoder) return decode_to_utf8(encoding_of(label), bytes);
    // Quoted: some labels hold characters a bare parameter value cannot.
    const std::string content_type = "text/plain; charset=\"" + std::string(label) + "\"";
    return decode_answer(bytes, content_type);
}

// Decodes every batch both ways and reports the first differences of each.
void expect_same_as_reference(const std::vector<ReferenceBatch>& batches) {
    const auto reference = testing::reference_decode(batches);
    for (std::size_t b = 0; b < batches.size(); ++b) {
        const auto& batch = batches[b];
        int differences = 0;
        for (std::size_t i = 0; i < batch.bodies.size(); ++i) {
            const std::string ours = decode_exactly(batch.mode, batch.label, batch.bodies[i]);
            if (!is_valid_utf8(ours)) ADD_FAILURE() << "invalid UTF-8 from " << hex(batch.bodies[i]);
            if (ours == reference[b][i]) continue;
            if (++differences <= 5)
                ADD_FAILURE() << batch.label << " (mode " << int(batch.mode) << ") " << hex(batch.bodies[i])
                              << "\n  ours:      " << hex(ours) << "\n  reference: " << hex(reference[b][i]);
        }
        EXPECT_EQ(differences, 0) << batch.label << ": bodies decoded differently";
    }
}

std::string bytes_of(std::initializer_list<unsigned> values) {
    std::string bytes;
    for (unsigned v : values) bytes += static_cast<char>(v);
    return bytes;
}

TEST(WhatwgEncoding, LabelTableIsTheReferencesOne) {
    const auto reference = json::parse(testing::run_reference_decoder({"labels"})).as_object();
    std::set<std::string> theirs;
    for (const auto& [label, name] : reference) {
        theirs.insert(std::string(label));
        const auto ours = encoding_for_label(label);
        EXPECT_EQ(ours ? encoding_name(*ours) : "(none)", std::string_view(name.as_string())) << label;
    }
    const auto labels = encoding_labels();
    EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()), theirs);
}

TEST(WhatwgEncoding, EverySingleByteMatchesTheReference) {
    std::string all_bytes;
    for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
    std::vector<ReferenceBatch> batches;
    for (const char* label : {"ibm866",       "iso-8859-2",   "iso-8859-3",     "iso-8859-4",     "iso-8859-5",
                              "iso-8859-6",   "iso-8859-7",   "iso-8859-8",     "iso-8859-8-i",   "iso-8859-10",
                              "iso-8859-13",  "iso-8859-14",  "iso-8859-15",    "iso-8859-16",    "koi8-r",
                              "koi8-u",       "macintosh",    "windows-874",    "windows-1250",   "windows-1251",
                              "windows-1252", "windows-1253", "windows-1254",   "windows-1255",   "windows-1256",
                              "windows-1257", "windows-1258", "x-mac-cyrillic", "x-user-defined", "utf-8"}) {
        // Each byte alone, and all of them in one body.
        std::vector<std::string> bodies{all_bytes};
        for (char b : all_bytes) bodies.emplace_back(1, b);
        batches.push_back({ReferenceMode::decoder, label, std::move(bodies)});
    }
    expect_same_as_reference(batches);
}

TEST(WhatwgEncoding, EveryTwoBytePairMatchesTheReference) {
    std::vector<ReferenceBatch> batches;
    auto add = [&](std::string label, std::string_view prefix) {
        std::vector<std::string> bodies;
        for (unsigned lead = 0; lead < 256; ++lead) {
            // Each pair alone, and each lead before every trail in one body, so
            // that what an error leaves behind meets the next pair.
            std::string row(prefix);
            for (unsigned trail = 0; trail < 256; ++trail) {
                bodies.push_back(std::string(prefix) + bytes_of({lead, trail}));
                row += bytes_of({lead, trail});
            }
            bodies.push_back(std::move(row));
        }
        batches.push_back({ReferenceMode::decoder, std::move(label), std::move(bodies)});
    };
    for (const char* label : {"gbk", "gb18030", "big5", "euc-jp", "shift_jis", "euc-kr", "utf-16le", "utf-16be",
                              "utf-8", "iso-2022-jp"})
        add(label, "");
    add("euc-jp", "\x8F");             // JIS X 0212
    add("iso-2022-jp", "\x1B$B");      // JIS X 0208
    add("iso-2022-jp", "\x1B(I");      // katakana
    add("iso-2022-jp", "\x1B(J");      // Roman
    add("iso-2022-jp", "\x1B");        // every escape sequence
    add("iso-2022-jp", "\x1B$@\x1B");  // escapes after an escape
    expect_same_as_reference(batches);
}

TEST(WhatwgEncoding, EveryGb18030FourByteSequenceMatchesTheReference) {
    std::vector<std::string> bodies;
    bodies.reserve(126 * 10 * 126 * 10);
    for (unsigned first = 0x81; first <= 0xFE; ++first)
        for (unsigned second = 0x30; second <= 0x39; ++second)
            for (unsigned third = 0x81; third <= 0xFE; ++third)
                for (unsigned fourth = 0x30; fourth <= 0x39; ++fourth)
                    bodies.push_back(bytes_of({first, second, third, fourth}));
    expect_same_as_reference({{ReferenceMode::decoder, "gb18030", std::move(bodies)}});
}

// Errors in the middle and at the end of a body: what is consumed, what is
// read again, and how many U+FFFD each gives.
TEST(WhatwgEncoding, ErrorRecoveryMatchesTheReference) {
    const std::map<std::string, std::vector<std::string>> cases = {
        {"euc-kr", {"41 A2 E8", "A2 E8 41", "A2 E8", "81", "81 41", "81 FF 41", "C8 41 C8", "FE FE FE"}},
        {"iso-2022-jp",
         {"1B 24 42 22 2F 30 21", "41 1B 41", "1B", "1B 24", "1B 28", "1B 24 41 42", "1B 24 42 1B 28 42 41",
          "1B 24 42 1B 28 42", "1B 28 42 1B 28 42 41", "1B 28 49 21 5F 60 1B 28 42 41", "1B 24 42 30 0A 31 7F",
          "1B 24 42 30", "1B 24 42 30 1B 28 42 41", "1B 28 4A 5C 7E 0E 41", "0E 0F 80 41", "1B 24 40 30 21 1B 1B 41"}},
        {"gb18030",
         {"84 31 A5 30", "84 31 A5 30 84 31 A5 30", "81 30", "81 30 81", "81 30 81 41", "81 30 41", "81 30 81 30",
          "81 41", "81 7F 41", "80 FF 41", "A3 A0", "A6 D9", "84 31 82 36", "82 35 8F 33", "FE 51 FE 52 FE 53",
          "E3 32 9A 35", "E3 32 9A 36", "90 30 81 30", "84 31 A4 39", "FE 39 FE 39"}},
        {"gbk", {"84 31 A5 30", "81 30 81", "80"}},
        {"big5", {"A3 E1", "A3 C0", "A2 CC", "8E 69", "FD BB", "88 62 88 64 88 A3 88 A5", "80 41", "81 41", "A1 7F",
                  "87 40", "C8 A4"}},
        {"euc-jp", {"8F A1 A1", "8F A1 41", "8F 41", "8E 41", "8E E0", "AD A1", "F9 A1", "A1 41", "8F", "8F A1",
                    "FF 41", "A1 A1 8E"}},
        {"shift_jis", {"F0 40", "F9 FC", "81 7F", "81 FD 41", "A0", "80 FD FE FF", "EF 40", "81"}},
        {"utf-16le", {"00 D8 41 00", "00 D8 00 D8 00 DC", "00 DC 41 00", "00 D8", "00 D8 41", "41",
                      "41 00 3D D8 00 DE 42 00 43 00 44 00 45 00", "41 00 42 00 43 00 44 00 00 DC 00 D8"}},
        {"utf-16be", {"D8 00 00 41", "D8 00 DC 00", "DC 00", "D8 00 D8", "00 41 D8 3D DE 00 00 42 00 43 00 44 00 45",
                      "00 41 00 42 00 43 00 44 DB FF DF FF 00"}},
        {"utf-8", {"E2 82", "E2 82 41", "F0 80 80", "ED A0 80", "F4 90 80 80", "C0 AF FF", "F0 9F 98"}},
    };
    std::vector<ReferenceBatch> batches;
    for (const auto& [label, bodies] : cases) {
        std::vector<std::string> bytes;
        for (const auto& body : bodies) bytes.push_back(from_hex(body));
        batches.push_back({ReferenceMode::decoder, label, std::move(bytes)});
    }
    expect_same_as_reference(batches);
}

// Bytes that matter to some decoder, more often than chance would pick them.
std::string random_body(std::mt19937& random) {
    static constexpr std::string_view kInteresting = "\x1B$(@BIJ\x0E\x0F\x0A\x5C\x7E\x7F\x80";
    std::uniform_int_distribution<int> length(0, 40), kind(0, 9), byte(0, 255);
    std::string body;
    for (int n = length(random); n > 0; --n) {
        switch (kind(random)) {
            case 0: body += kInteresting[byte(random) % kInteresting.size()]; break;
            case 1: body += static_cast<char>(0x30 + byte(random) % 10); break;   // gb18030 digits
            case 2: body += static_cast<char>(0xD8 + byte(random) % 8); break;    // surrogates
            case 3: case 4: body += static_cast<char>(0x20 + byte(random) % 0x5F); break;
            default: body += static_cast<char>(0x80 + byte(random) % 0x80); break;
        }
    }
    return body;
}

TEST(WhatwgEncoding, RandomBodiesForEveryLabelMatchTheReference) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::string boms[] = {"", "", "", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
    std::vector<ReferenceBatch> batches;
    auto labels = encoding_labels();
    labels.push_back("no-such-label");
    for (std::string_view label : labels) {
        ReferenceBatch as_decoder{ReferenceMode::decoder, std::string(label), {}};
        ReferenceBatch as_answer{ReferenceMode::response_body, std::string(label), {}};
        for (int i = 0; i < 150; ++i) {
            as_decoder.bodies.push_back(random_body(random));
            as_answer.bodies.push_back(boms[random() % std::size(boms)] + random_body(random));
        }
        // The reference has no lone decoder for "replacement" and unknown labels.
        const auto encoding = encoding_for_label(label);
        if (encoding && *encoding != TextEncoding::replacement) batches.push_back(std::move(as_decoder));
        batches.push_back(std::move(as_answer));
    }
    expect_same_as_reference(batches);
}

}  // namespace
}  // namespace qs
