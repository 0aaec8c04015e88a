#pragma once
// The Encoding Standard's decoders, each written after the standard's own
// algorithm over its index tables, in replacement mode: every error becomes
// one U+FFFD and decoding never fails. They read only inside `bytes` and
// always give valid UTF-8. No byte-order-mark handling here.
#include <string>
#include <string_view>

#include "commands/encoding_indexes.hpp"

namespace qs::whatwg_decoders {

std::string single_byte(const encoding_index::SingleByte& index, std::string_view bytes);
std::string x_user_defined(std::string_view bytes);
std::string replacement(std::string_view bytes);
std::string utf16(std::string_view bytes, bool big_endian);
std::string gb18030(std::string_view bytes);
std::string big5(std::string_view bytes);
std::string euc_jp(std::string_view bytes);
std::string iso_2022_jp(std::string_view bytes);
std::string shift_jis(std::string_view bytes);
std::string euc_kr(std::string_view bytes);

}  // namespace qs::whatwg_decoders
