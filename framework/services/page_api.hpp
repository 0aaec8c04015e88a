#pragma once
// The built-in page API: the modules the page reaches as "page:" + module + "|" + command
// (app, os, path, fs, dialog, shell, window).
#include <memory>

#include "services/service.hpp"

namespace qs {

std::unique_ptr<Service> make_page_api();

}  // namespace qs
