#include "services/sql/bind_values.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qs {
namespace {

// Doubles as JavaScript's Number#toString writes them: the shortest digits that
// read back to the same value, plain up to 21 integer digits, exponent beyond.
// The channel's parser keeps no source text, and "1.5E0" would compare unequal
// to the "1.5" the page sent.
std::string js_number_text(double value) {
    if (value == 0) return "0";
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    char buffer[64];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    std::string_view text(buffer, written.ptr);  // d[.ddd]e±XX
    auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits += c;
    int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    int k = static_cast<int>(digits.size());
    int n = exponent + 1;  // position of the decimal point after the first digit run

    std::string out = value < 0 ? "-" : "";
    if (k <= n && n <= 21) {
        out += digits + std::string(n - k, '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, n) + "." + digits.substr(n);
    } else if (-6 < n && n <= 0) {
        out += "0." + std::string(-n, '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1) out += "." + digits.substr(1);
        out += (n - 1 < 0 ? "e-" : "e+") + std::to_string(std::abs(n - 1));
    }
    return out;
}

// The value index a parameter names: "$3", "?3", ":3" and "@3" take the third value;
// a bare "?" takes its own position. 0 for a name that is not a number.
std::size_t value_number(sqlite3_stmt* statement, int index) {
    const char* name = sqlite3_bind_parameter_name(statement, index);
    if (!name) return static_cast<std::size_t>(index);
    std::string_view digits(name + 1);
    std::size_t number = 0;
    auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return 0;
    return number;
}

}  // namespace

std::string json_text(const json::value& value) {
    switch (value.kind()) {
        case json::kind::string: return std::string(value.get_string());
        case json::kind::double_: return js_number_text(value.get_double());
        case json::kind::int64: return std::to_string(value.get_int64());
        case json::kind::uint64: return std::to_string(value.get_uint64());
        case json::kind::bool_: return value.get_bool() ? "true" : "false";
        case json::kind::null: return "null";
        default: return json::serialize(value);
    }
}

std::vector<std::size_t> value_numbers(sqlite3_stmt* statement) {
    int count = sqlite3_bind_parameter_count(statement);
    std::vector<std::size_t> numbers;
    numbers.reserve(static_cast<std::size_t>(count));
    for (int index = 1; index <= count; ++index) numbers.push_back(value_number(statement, index));
    return numbers;
}

void bind_values(sqlite3_stmt* statement, const std::vector<std::size_t>& numbers, const json::array& values,
                 std::deque<std::string>& made) {
    for (int index = 1; index <= static_cast<int>(numbers.size()); ++index) {
        std::size_t number = numbers[static_cast<std::size_t>(index - 1)];
        if (number == 0 || number > values.size() || values[number - 1].is_null()) {
            sqlite3_bind_null(statement, index);
            continue;
        }
        const json::value& value = values[number - 1];
        if (value.is_string()) {
            const json::string& text = value.get_string();
            sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        } else {
            const std::string& text = made.emplace_back(json_text(value));
            sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        }
    }
}

}  // namespace qs
