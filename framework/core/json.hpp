#pragma once
// One JSON library for the whole host. Boost.JSON keeps the key order of objects.
#include <boost/json.hpp>

namespace qs {
namespace json = boost::json;
}
