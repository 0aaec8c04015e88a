#pragma once
#include "app/config.hpp"

namespace qs {

// The configuration compiled into the executable.
AppConfig app_config();

}  // namespace qs
