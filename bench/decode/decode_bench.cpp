// Decoding throughput of an upload answer body (default 10 MiB) per encoding,
// beside the same bytes decoded by the independent implementation the tests
// compare with (tools/encoding/reference-decode.mjs, in Node), in one run.
//
// Each body is text of the kind an answer holds: short runs of ASCII between
// runs of characters the encoding has (picked at random from its index, a
// fixed seed), so both the ASCII paths and the multi-byte paths count. Times
// are the best of a few rounds of decoding the whole body to UTF-8 (ours as a
// std::string, the reference's as a JavaScript string). Memory is the peak of
// what the decoder holds allocated at once, as a multiple of the body.
//
// usage: decode_bench [MiB, default 10] [rounds, default 5]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "commands/encoding_indexes.hpp"
#include "commands/testing/reference_decoder.hpp"
#include "commands/whatwg_encoding.hpp"

// Counting what is allocated, to find the decoder's peak.
namespace {
std::atomic<std::size_t> g_allocated{0}, g_peak{0};
}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size + 16);
    if (!block) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    const std::size_t now = g_allocated += size;
    for (std::size_t peak = g_peak; now > peak && !g_peak.compare_exchange_weak(peak, now);) {}
    return static_cast<char*>(block) + 16;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    void* block = static_cast<char*>(p) - 16;
    g_allocated -= *static_cast<std::size_t*>(block);
    std::free(block);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

using Clock = std::chrono::steady_clock;
namespace index = qs::encoding_index;

void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18), out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
}

template <class CodeUnit>
std::vector<std::size_t> pointers_with_code_points(std::span<const CodeUnit> table, std::size_t first = 0) {
    std::vector<std::size_t> pointers;
    for (std::size_t p = first; p < table.size(); ++p)
        if (table[p]) pointers.push_back(p);
    return pointers;
}

// Text of `size` bytes: ASCII words between runs of characters that `character`
// writes (it appends one encoded character).
std::string body_of(std::size_t size, const std::function<void(std::string&, std::mt19937&)>& character) {
    std::mt19937 random(1);
    std::uniform_int_distribution<int> run(1, 8), letter('a', 'z');
    std::string body;
    body.reserve(size + 64);
    while (body.size() < size) {
        for (int n = run(random); n > 0; --n) body += char(letter(random));
        body += ' ';
        for (int n = run(random); n > 0; --n) character(body, random);
    }
    return body;
}

// One character of a two-byte table, by a random pointer that has one.
template <class CodeUnit>
std::function<void(std::string&, std::mt19937&)> two_byte(std::span<const CodeUnit> table, std::size_t first_pointer,
                                                          std::function<void(std::string&, std::size_t)> bytes) {
    auto pointers = std::make_shared<std::vector<std::size_t>>(pointers_with_code_points(table, first_pointer));
    return [pointers, bytes](std::string& out, std::mt19937& random) {
        bytes(out, (*pointers)[random() % pointers->size()]);
    };
}

struct Workload {
    std::string label;
    std::string body;
};

std::vector<Workload> workloads(std::size_t size) {
    std::vector<Workload> all;
    // Letters, CJK and an emoji now and then.
    auto unicode = [](std::mt19937& random) -> char32_t {
        switch (random() % 8) {
            case 0: return 0xE0 + random() % 0x20;
            case 1: return 0x430 + random() % 0x20;
            case 2: return 0x1F600 + random() % 0x40;
            default: return 0x4E00 + random() % 0x5000;
        }
    };
    all.push_back({"utf-8", body_of(size, [&](std::string& out, std::mt19937& r) { put_utf8(out, unicode(r)); })});
    for (bool big_endian : {false, true}) {
        // The same text as UTF-8, in UTF-16 code units.
        const std::string ascii_and_utf8 = all[0].body;
        std::u32string code_points;
        for (std::size_t i = 0; i < ascii_and_utf8.size();) {
            const auto lead = static_cast<unsigned char>(ascii_and_utf8[i]);
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
            for (std::size_t k = 1; k < length; ++k) c = c << 6 | (ascii_and_utf8[i + k] & 0x3F);
            code_points += c;
            i += length;
        }
        std::string body;
        auto unit = [&](char16_t u) {
            body += big_endian ? char(u >> 8) : char(u & 0xFF);
            body += big_endian ? char(u & 0xFF) : char(u >> 8);
        };
        for (char32_t c : code_points) {
            if (c < 0x10000) {
                unit(char16_t(c));
            } else {
                unit(char16_t(0xD800 + ((c - 0x10000) >> 10)));
                unit(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
            }
        }
        all.push_back({big_endian ? "utf-16be" : "utf-16le", std::move(body)});
    }
    auto gb = two_byte(index::gb18030, 0, [](std::string& out, std::size_t p) {
        const std::size_t trail = p % 190;
        out += char(0x81 + p / 190), out += char(trail + (trail < 0x3F ? 0x40 : 0x41));
    });
    all.push_back({"gbk", body_of(size, gb)});
    // gb18030 also has four-byte sequences: one in eight characters here.
    all.push_back({"gb18030", body_of(size, [gb](std::string& out, std::mt19937& random) {
                       if (random() % 8) return gb(out, random);
                       const std::size_t p = random() % 39420;  // the BMP part
                       out += char(0x81 + p / 12600), out += char(0x30 + p / 1260 % 10);
                       out += char(0x81 + p / 10 % 126), out += char(0x30 + p % 10);
                   })});
    all.push_back({"big5", body_of(size, two_byte(index::big5, (0xA1 - 0x81) * 157, [](std::string& out, std::size_t p) {
                                       const std::size_t trail = p % 157;
                                       out += char(0x81 + p / 157), out += char(trail + (trail < 0x3F ? 0x40 : 0x62));
                                   }))});
    auto jis = [](std::string& out, std::size_t p) { out += char(0xA1 + p / 94), out += char(0xA1 + p % 94); };
    all.push_back({"euc-jp", body_of(size, two_byte(index::jis0208, 0, jis))});
    all.push_back({"shift_jis", body_of(size, two_byte(index::jis0208, 0, [](std::string& out, std::size_t p) {
                                            const std::size_t lead = p / 188, trail = p % 188;
                                            out += char(lead + (lead < 0x1F ? 0x81 : 0xC1));
                                            out += char(trail + (trail < 0x3F ? 0x40 : 0x41));
                                        }))});
    // JIS X 0208 text switched in and out of by escapes, as mail and old pages have it.
    auto jis0208 = two_byte(index::jis0208, 0, [](std::string& out, std::size_t p) {
        out += char(0x21 + p / 94), out += char(0x21 + p % 94);
    });
    std::mt19937 random(1);
    std::string iso_2022_jp;
    while (iso_2022_jp.size() < size) {
        iso_2022_jp += "\x1B(B";
        for (int n = 1 + int(random() % 8); n > 0; --n) iso_2022_jp += char('a' + random() % 26);
        iso_2022_jp += "\x1B$B";
        for (int n = 1 + int(random() % 8); n > 0; --n) jis0208(iso_2022_jp, random);
    }
    all.push_back({"iso-2022-jp", std::move(iso_2022_jp)});
    all.push_back({"euc-kr", body_of(size, two_byte(index::euc_kr, 0, [](std::string& out, std::size_t p) {
                                         out += char(0x81 + p / 190), out += char(0x41 + p % 190);
                                     }))});
    const std::pair<const char*, const index::SingleByte*> single_byte[] = {
        {"ibm866", &index::ibm866},           {"iso-8859-2", &index::iso_8859_2},
        {"iso-8859-5", &index::iso_8859_5},   {"iso-8859-7", &index::iso_8859_7},
        {"koi8-r", &index::koi8_r},           {"windows-1251", &index::windows_1251},
        {"windows-1252", &index::windows_1252}, {"windows-874", &index::windows_874},
        {"x-mac-cyrillic", &index::x_mac_cyrillic},
    };
    for (const auto& [label, table] : single_byte) {
        std::vector<char> high;
        for (int b = 0x80; b < 0x100; ++b)
            if ((*table)[b - 0x80]) high.push_back(char(b));
        all.push_back({label, body_of(size, [high](std::string& out, std::mt19937& r) { out += high[r() % high.size()]; })});
    }
    all.push_back({"x-user-defined", body_of(size, [](std::string& out, std::mt19937& r) { out += char(0x80 + r() % 0x80); })});
    for (auto& workload : all) workload.body.resize(std::min(workload.body.size(), size));
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::size_t size = mib << 20;
    std::printf("%zu MiB bodies, best of %d rounds; ratio = our time / reference time\n\n", mib, rounds);
    std::printf("%-15s %12s %12s %7s %13s\n", "encoding", "ours MiB/s", "ref MiB/s", "ratio", "peak / body");
    for (const auto& [label, body] : workloads(size)) {
        const auto encoding = qs::encoding_for_label(label).value();
        double best = 1e9;
        std::size_t peak = 0, text_size = 0;
        for (int round = 0; round < rounds; ++round) {
            g_peak = g_allocated.load();
            const std::size_t before = g_allocated;
            const auto start = Clock::now();
            const std::string text = qs::decode_to_utf8(encoding, body);
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
            peak = std::max(peak, g_peak - before);
            text_size = text.size();
        }
        const qs::testing::TempDir dir;
        const std::string printed = qs::testing::run_reference_decoder(
            {"bench", label, dir.write("body", body).string(), std::to_string(rounds)});
        double reference = 0;
        std::size_t reference_text_size = 0;
        if (std::sscanf(printed.c_str(), "%lf %zu", &reference, &reference_text_size) != 2) {
            std::fprintf(stderr, "decode_bench: the reference printed %s\n", printed.c_str());
            return 1;
        }
        const double body_mib = double(body.size()) / (1 << 20);
        std::printf("%-15s %12.0f %12.0f %7.2f %12.2fx%s\n", label.c_str(), body_mib / best, body_mib / reference,
                    best / reference, double(peak) / double(body.size()),
                    text_size == reference_text_size ? "" : "  (texts differ in length!)");
        std::fflush(stdout);
    }
}
