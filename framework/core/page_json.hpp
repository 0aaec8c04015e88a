#pragma once
#include <string>

#include "core/json.hpp"

namespace qs {

// The JSON text of a message to the page. The page reads UTF-8 only, and a string
// the host got from elsewhere (a file, the database, a system text) may not be: such
// bytes become U+FFFD here, so that one odd value never costs the page the whole
// message. Names of files are carried faithfully before they get here (name_to_text).
std::string page_json(const json::value& message);

}  // namespace qs
