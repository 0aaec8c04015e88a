#include "commands/whatwg_decoders.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>

namespace qs::whatwg_decoders {
namespace {

namespace index = encoding_index;

constexpr int kEndOfQueue = -1;

bool in_range(int byte, int low, int high) {
    return byte >= low && byte <= high;
}

bool is_ascii(int byte) {
    return in_range(byte, 0x00, 0x7F);
}

// The body as the decoders' input queue. Reading past the last byte gives
// end-of-queue, again on every read. The bytes a decoder prepends to the
// queue are always the ones it has just read, in the order read, so
// prepending steps back over them: the position never leaves the body.
class ByteQueue {
public:
    explicit ByteQueue(std::string_view bytes)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

    int read() { return pos_ < size_ ? data_[pos_++] : kEndOfQueue; }

    // Prepends the bytes just read (end-of-queue among them stays where it is).
    template <class... Bytes>
    void prepend(Bytes... bytes) {
        const int items[] = {bytes...};
        for (std::size_t k = sizeof...(bytes); k-- > 0;) {
            if (items[k] == kEndOfQueue) continue;
            assert(pos_ > 0 && data_[pos_ - 1] == items[k]);
            if (pos_ > 0) --pos_;
        }
    }

    // Takes the run of ASCII bytes at the front of the queue.
    std::string_view take_ascii_run() {
        const std::size_t start = pos_;
        constexpr std::uint64_t kHighBits = 0x8080808080808080u;
        for (std::uint64_t word; pos_ + 8 <= size_; pos_ += 8) {
            std::memcpy(&word, data_ + pos_, 8);
            if (word & kHighBits) break;
        }
        while (pos_ < size_ && data_[pos_] < 0x80) ++pos_;
        return {reinterpret_cast<const char*>(data_) + start, pos_ - start};
    }

    // What is left, for a fast path to look through before it takes some.
    std::string_view remaining() const { return {reinterpret_cast<const char*>(data_) + pos_, size_ - pos_}; }
    void skip(std::size_t count) { pos_ += std::min(count, size_ - pos_); }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Writes `c` as UTF-8 at `out`; gives the end of what it wrote (1 to 4 bytes).
char* encode_utf8(char32_t c, char* out) {
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// UTF-8 output through a raw cursor into a buffer sized up front; one check
// per code point keeps room for the next.
class Utf8Writer {
public:
    explicit Utf8Writer(std::size_t expected) {
        text_.resize(expected + kRoom);
        cursor_ = text_.data();
        end_ = cursor_ + text_.size();
    }

    void put(char32_t c) {
        make_room(4);
        cursor_ = encode_utf8(c, cursor_);
    }
    void error() { put(0xFFFD); }
    void append(std::string_view run) {
        if (run.empty()) return;
        make_room(run.size());
        std::memcpy(cursor_, run.data(), run.size());
        cursor_ += run.size();
    }

    // For a loop that writes by itself: room for `count` bytes at the cursor,
    // then `done_up_to` with the end of what it wrote.
    char* room_for(std::size_t count) {
        make_room(count);
        return cursor_;
    }
    void done_up_to(char* end) { cursor_ = end; }

    std::string finish() && {
        text_.resize(static_cast<std::size_t>(cursor_ - text_.data()));
        return std::move(text_);
    }

private:
    static constexpr std::size_t kRoom = 16;

    void make_room(std::size_t count) {
        if (static_cast<std::size_t>(end_ - cursor_) >= count) return;
        const auto used = static_cast<std::size_t>(cursor_ - text_.data());
        text_.resize(std::max(text_.size() * 2, used + count + kRoom));
        cursor_ = text_.data() + used;
        end_ = text_.data() + text_.size();
    }

    std::string text_;
    char* cursor_;
    char* end_;
};

// Runs a decoder's handler over the whole queue, in replacement mode. Fast
// paths give the same result as handling those bytes one at a time: a decoder
// with an `at_rest` state maps every ASCII byte to itself there, and one with
// a `fast_path` of its own takes what it can.
template <class Decoder>
std::string run(std::string_view bytes, std::size_t expected_size, Decoder decoder) {
    ByteQueue queue(bytes);
    Utf8Writer out(expected_size);
    while (true) {
        if constexpr (requires { decoder.at_rest(); }) {
            if (decoder.at_rest()) out.append(queue.take_ascii_run());
        } else if constexpr (requires { decoder.fast_path(queue, out); }) {
            decoder.fast_path(queue, out);
        }
        if (!decoder.handle(queue, queue.read(), out)) return std::move(out).finish();
    }
}

// Multi-byte text is mostly two bytes for a three-byte character.
std::size_t multi_byte_estimate(std::string_view bytes) {
    return bytes.size() + bytes.size() / 2;
}

template <class CodeUnit>
char32_t code_point_at(std::span<const CodeUnit> index, std::size_t pointer) {
    return pointer < index.size() ? index[pointer] : 0;
}

char32_t gb18030_ranges_code_point(std::uint32_t pointer) {
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
    if (pointer >= 189000) return 0x10000 + pointer - 189000;
    if (pointer == 7457) return 0xE7C7;
    // The last range starting at or before the pointer (the first starts at 0).
    const auto after = std::ranges::upper_bound(index::gb18030_ranges, pointer, {}, &index::Range::pointer);
    const auto& range = *std::prev(after);
    return range.code_point + (pointer - range.pointer);
}

// A lead and the byte after it that make no character: one error, and an
// ASCII byte is read again on its own.
void lead_error(ByteQueue& queue, int byte, Utf8Writer& out) {
    if (is_ascii(byte)) queue.prepend(byte);
    out.error();
}

// The end of the queue: a lead still waiting for its byte is one error, and
// the next read ends the decoding; with no lead it ends now.
bool end_after_lead(int& lead, Utf8Writer& out) {
    if (lead == 0) return false;
    lead = 0;
    out.error();
    return true;
}

struct Gb18030Decoder {
    int first = 0, second = 0, third = 0;

    bool at_rest() const { return first == 0; }

    bool handle(ByteQueue& queue, int byte, Utf8Writer& out) {
        if (byte == kEndOfQueue) {
            if (first == 0 && second == 0 && third == 0) return false;
            first = second = third = 0;
            out.error();
            return true;
        }
        if (third != 0) {
            if (!in_range(byte, 0x30, 0x39)) {
                queue.prepend(second, third, byte);
                first = second = third = 0;
                out.error();
                return true;
            }
            const char32_t code_point = gb18030_ranges_code_point(
                ((((first - 0x81) * 10 + second - 0x30) * 126 + third - 0x81) * 10) + byte - 0x30);
            first = second = third = 0;
            code_point ? out.put(code_point) : out.error();
            return true;
        }
        if (second != 0) {
            if (in_range(byte, 0x81, 0xFE)) {
                third = byte;
                return true;
            }
            queue.prepend(second, byte);
            first = second = 0;
            out.error();
            return true;
        }
        if (first != 0) {
            if (in_range(byte, 0x30, 0x39)) {
                second = byte;
                return true;
            }
            const int lead = first;
            first = 0;
            const int offset = byte < 0x7F ? 0x40 : 0x41;
            char32_t code_point = 0;
            if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0x80, 0xFE))
                code_point = code_point_at(index::gb18030, (lead - 0x81) * 190 + (byte - offset));
            code_point ? out.put(code_point) : lead_error(queue, byte, out);
            return true;
        }
        if (is_ascii(byte))
            out.put(byte);
        else if (byte == 0x80)
            out.put(0x20AC);
        else if (in_range(byte, 0x81, 0xFE))
            first = byte;
        else
            out.error();
        return true;
    }
};

// The decoders with one lead byte share the standard's shape: end-of-queue
// after a lead is an error; a lead and the byte after it make a character or
// an error, and an ASCII byte after a lead is read again; on its own, an
// ASCII byte is itself. `Encoding` says which bytes are leads, what another
// byte on its own is (0: an error) and what a lead and a byte make (false:
// an error).
template <class Encoding>
struct LeadByteDecoder {
    int lead = 0;

    bool at_rest() const { return lead == 0; }

    bool handle(ByteQueue& queue, int byte, Utf8Writer& out) {
        if (byte == kEndOfQueue) return end_after_lead(lead, out);
        if (lead != 0) {
            const int first = lead;
            lead = 0;
            if (!Encoding::pair(first, byte, out)) lead_error(queue, byte, out);
            return true;
        }
        if (is_ascii(byte)) {
            out.put(byte);
        } else if (Encoding::is_lead(byte)) {
            lead = byte;
        } else if (const char32_t code_point = Encoding::single(byte)) {
            out.put(code_point);
        } else {
            out.error();
        }
        return true;
    }
};

struct Big5 {
    static bool is_lead(int byte) { return in_range(byte, 0x81, 0xFE); }
    static char32_t single(int) { return 0; }
    static bool pair(int lead, int byte, Utf8Writer& out) {
        if (!in_range(byte, 0x40, 0x7E) && !in_range(byte, 0xA1, 0xFE)) return false;
        const int pointer = (lead - 0x81) * 157 + (byte - (byte < 0x7F ? 0x40 : 0x62));
        // Four pointers stand for a letter and a combining mark.
        switch (pointer) {
            case 1133: out.put(0x00CA), out.put(0x0304); return true;
            case 1135: out.put(0x00CA), out.put(0x030C); return true;
            case 1164: out.put(0x00EA), out.put(0x0304); return true;
            case 1166: out.put(0x00EA), out.put(0x030C); return true;
            default: break;
        }
        const char32_t code_point = code_point_at(index::big5, pointer);
        if (code_point) out.put(code_point);
        return code_point != 0;
    }
};

struct ShiftJis {
    static bool is_lead(int byte) { return in_range(byte, 0x81, 0x9F) || in_range(byte, 0xE0, 0xFC); }
    static char32_t single(int byte) {
        if (byte == 0x80) return 0x80;
        if (in_range(byte, 0xA1, 0xDF)) return 0xFF61 - 0xA1 + byte;
        return 0;
    }
    static bool pair(int lead, int byte, Utf8Writer& out) {
        if (!in_range(byte, 0x40, 0x7E) && !in_range(byte, 0x80, 0xFC)) return false;
        const int pointer = (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + byte - (byte < 0x7F ? 0x40 : 0x41);
        // The end-user-defined area maps onto the Private Use Area.
        if (in_range(pointer, 8836, 10715)) {
            out.put(0xE000 - 8836 + pointer);
            return true;
        }
        const char32_t code_point = code_point_at(index::jis0208, pointer);
        if (code_point) out.put(code_point);
        return code_point != 0;
    }
};

struct EucKr {
    static bool is_lead(int byte) { return in_range(byte, 0x81, 0xFE); }
    static char32_t single(int) { return 0; }
    static bool pair(int lead, int byte, Utf8Writer& out) {
        if (!in_range(byte, 0x41, 0xFE)) return false;
        const char32_t code_point = code_point_at(index::euc_kr, (lead - 0x81) * 190 + (byte - 0x41));
        if (code_point) out.put(code_point);
        return code_point != 0;
    }
};

struct EucJpDecoder {
    bool jis0212 = false;
    int lead = 0;

    bool at_rest() const { return lead == 0; }

    bool handle(ByteQueue& queue, int byte, Utf8Writer& out) {
        if (byte == kEndOfQueue) return end_after_lead(lead, out);
        if (lead == 0x8E && in_range(byte, 0xA1, 0xDF)) {
            lead = 0;
            out.put(0xFF61 - 0xA1 + byte);
            return true;
        }
        if (lead == 0x8F && in_range(byte, 0xA1, 0xFE)) {
            jis0212 = true;
            lead = byte;
            return true;
        }
        if (lead != 0) {
            const int first = lead;
            lead = 0;
            char32_t code_point = 0;
            if (in_range(first, 0xA1, 0xFE) && in_range(byte, 0xA1, 0xFE))
                code_point = code_point_at(jis0212 ? index::jis0212 : index::jis0208,
                                           (first - 0xA1) * 94 + byte - 0xA1);
            jis0212 = false;
            code_point ? out.put(code_point) : lead_error(queue, byte, out);
            return true;
        }
        if (is_ascii(byte))
            out.put(byte);
        else if (byte == 0x8E || byte == 0x8F || in_range(byte, 0xA1, 0xFE))
            lead = byte;
        else
            out.error();
        return true;
    }
};

struct Iso2022JpDecoder {
    enum class State { ascii, roman, katakana, lead_byte, trail_byte, escape_start, escape };
    using enum State;

    State state = ascii;
    State output_state = ascii;
    int lead = 0;
    bool output_flag = false;

    // A character: it ends the run of escapes that the output flag watches.
    bool character(char32_t code_point, Utf8Writer& out) {
        output_flag = false;
        out.put(code_point);
        return true;
    }
    bool error(Utf8Writer& out) {
        output_flag = false;
        out.error();
        return true;
    }

    bool handle(ByteQueue& queue, int byte, Utf8Writer& out) {
        switch (state) {
            case ascii:
                if (byte == 0x1B) break;
                if (is_ascii(byte) && byte != 0x0E && byte != 0x0F) return character(byte, out);
                if (byte == kEndOfQueue) return false;
                return error(out);
            case roman:
                if (byte == 0x1B) break;
                if (byte == 0x5C) return character(0x00A5, out);
                if (byte == 0x7E) return character(0x203E, out);
                if (is_ascii(byte) && byte != 0x0E && byte != 0x0F) return character(byte, out);
                if (byte == kEndOfQueue) return false;
                return error(out);
            case katakana:
                if (byte == 0x1B) break;
                if (in_range(byte, 0x21, 0x5F)) return character(0xFF61 - 0x21 + byte, out);
                if (byte == kEndOfQueue) return false;
                return error(out);
            case lead_byte:
                if (byte == 0x1B) break;
                if (in_range(byte, 0x21, 0x7E)) {
                    output_flag = false;
                    lead = byte;
                    state = trail_byte;
                    return true;
                }
                if (byte == kEndOfQueue) return false;
                return error(out);
            case trail_byte:
                if (byte == 0x1B) {
                    state = escape_start;
                    out.error();
                    return true;
                }
                state = lead_byte;
                if (in_range(byte, 0x21, 0x7E)) {
                    const char32_t code_point = code_point_at(index::jis0208, (lead - 0x21) * 94 + byte - 0x21);
                    code_point ? out.put(code_point) : out.error();
                    return true;
                }
                // End-of-queue included: it is read again in the lead byte state.
                out.error();
                return true;
            case escape_start:
                if (byte == 0x24 || byte == 0x28) {
                    lead = byte;
                    state = escape;
                    return true;
                }
                queue.prepend(byte);
                state = output_state;
                return error(out);
            case escape: {
                const int first = lead;
                lead = 0;
                std::optional<State> selected;
                if (first == 0x28 && byte == 0x42) selected = ascii;
                if (first == 0x28 && byte == 0x4A) selected = roman;
                if (first == 0x28 && byte == 0x49) selected = katakana;
                if (first == 0x24 && (byte == 0x40 || byte == 0x42)) selected = lead_byte;
                if (selected) {
                    state = output_state = *selected;
                    // Two escapes in a row with nothing between them are an error.
                    const bool output = output_flag;
                    output_flag = true;
                    if (output) out.error();
                    return true;
                }
                queue.prepend(first, byte);
                state = output_state;
                return error(out);
            }
        }
        state = escape_start;  // 0x1B outside the trail byte state
        return true;
    }
};

struct Utf16Decoder {
    bool big_endian;
    int lead_byte = -1;       // -1: none
    int lead_surrogate = -1;  // -1: none

    unsigned code_unit(int first, int second) const {
        return big_endian ? unsigned(first) << 8 | unsigned(second) : unsigned(second) << 8 | unsigned(first);
    }

    // Code units straight through while nothing is pending, up to a surrogate
    // that is not part of a pair.
    void fast_path(ByteQueue& queue, Utf8Writer& out) const {
        if (lead_byte >= 0 || lead_surrogate >= 0) return;
        const std::string_view bytes = queue.remaining();
        const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::size_t units = bytes.size() / 2;
        char* const start = out.room_for(units * 3);
        char* cursor = start;
        std::size_t i = 0;
        while (i < units) {
            // Four ASCII units at a time: their high bytes are 0, their low bytes below 0x80.
            std::uint64_t word;
            if (i + 4 <= units && (std::memcpy(&word, in + 2 * i, 8),
                                   (word & (big_endian ? 0x80FF80FF80FF80FFu : 0xFF80FF80FF80FF80u)) == 0)) {
                for (std::size_t k = 0; k < 4; ++k) *cursor++ = static_cast<char>(in[2 * (i + k) + (big_endian ? 1 : 0)]);
                i += 4;
                continue;
            }
            const unsigned unit = code_unit(in[2 * i], in[2 * i + 1]);
            if (unit < 0xD800 || unit > 0xDFFF) {
                cursor = encode_utf8(unit, cursor);
                ++i;
                continue;
            }
            // A well-formed surrogate pair; anything else goes to the handler.
            const unsigned next = i + 1 < units ? code_unit(in[2 * i + 2], in[2 * i + 3]) : 0;
            if (unit > 0xDBFF || next < 0xDC00 || next > 0xDFFF) break;
            cursor = encode_utf8(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), cursor);
            i += 2;
        }
        out.done_up_to(cursor);
        queue.skip(2 * i);
    }

    bool handle(ByteQueue& queue, int byte, Utf8Writer& out) {
        if (byte == kEndOfQueue) {
            if (lead_byte < 0 && lead_surrogate < 0) return false;
            lead_byte = lead_surrogate = -1;
            out.error();
            return true;
        }
        if (lead_byte < 0) {
            lead_byte = byte;
            return true;
        }
        const int first = lead_byte;
        const unsigned unit = code_unit(first, byte);
        lead_byte = -1;
        if (lead_surrogate >= 0) {
            const unsigned surrogate = unsigned(lead_surrogate);
            lead_surrogate = -1;
            if (in_range(int(unit), 0xDC00, 0xDFFF)) {
                out.put(0x10000 + ((surrogate - 0xD800) << 10) + (unit - 0xDC00));
                return true;
            }
            // The unit is read again on its own.
            queue.prepend(first, byte);
            out.error();
            return true;
        }
        if (in_range(int(unit), 0xD800, 0xDBFF)) {
            lead_surrogate = int(unit);
            return true;
        }
        if (in_range(int(unit), 0xDC00, 0xDFFF)) {
            out.error();
            return true;
        }
        out.put(unit);
        return true;
    }
};

// Single-byte text: each byte's UTF-8 form looked up, the output sized
// exactly by a first pass.
template <class CodePointOf>
std::string decode_bytewise(std::string_view bytes, CodePointOf code_point_of) {
    struct Encoded {
        char bytes[4];
        std::uint8_t length;
    };
    std::array<Encoded, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[b].length = static_cast<std::uint8_t>(encode_utf8(code_point_of(b), table[b].bytes) - table[b].bytes);
    std::size_t size = 0;
    for (char byte : bytes) size += table[static_cast<unsigned char>(byte)].length;
    // Each byte writes all four bytes of its entry: three to spare at the end.
    std::string text(size + 3, '\0');
    char* cursor = text.data();
    for (char byte : bytes) {
        const Encoded& encoded = table[static_cast<unsigned char>(byte)];
        std::memcpy(cursor, encoded.bytes, 4);
        cursor += encoded.length;
    }
    text.resize(size);
    return text;
}

}  // namespace

std::string single_byte(const index::SingleByte& table, std::string_view bytes) {
    return decode_bytewise(bytes, [&](int byte) -> char32_t {
        if (is_ascii(byte)) return byte;
        const char32_t code_point = table[byte - 0x80];
        return code_point ? code_point : 0xFFFD;
    });
}

std::string x_user_defined(std::string_view bytes) {
    return decode_bytewise(bytes, [](int byte) -> char32_t { return is_ascii(byte) ? byte : 0xF780 + byte - 0x80; });
}

std::string replacement(std::string_view bytes) {
    return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
}

std::string utf16(std::string_view bytes, bool big_endian) {
    // Two bytes give at most three; an odd last byte gives U+FFFD.
    return run(bytes, bytes.size() + bytes.size() / 2 + 3, Utf16Decoder{.big_endian = big_endian});
}

std::string gb18030(std::string_view bytes) {
    return run(bytes, multi_byte_estimate(bytes), Gb18030Decoder{});
}

std::string big5(std::string_view bytes) {
    return run(bytes, multi_byte_estimate(bytes), LeadByteDecoder<Big5>{});
}

std::string euc_jp(std::string_view bytes) {
    return run(bytes, multi_byte_estimate(bytes), EucJpDecoder{});
}

std::string iso_2022_jp(std::string_view bytes) {
    return run(bytes, multi_byte_estimate(bytes), Iso2022JpDecoder{});
}

std::string shift_jis(std::string_view bytes) {
    return run(bytes, multi_byte_estimate(bytes), LeadByteDecoder<ShiftJis>{});
}

std::string euc_kr(std::string_view bytes) {
    return run(bytes, multi_byte_estimate(bytes), LeadByteDecoder<EucKr>{});
}

}  // namespace qs::whatwg_decoders
