#pragma once
// Errors travel as values: a Result holds either the value or the error text
// that will eventually reach the page.
#include <expected>
#include <string>

namespace qs {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace qs
