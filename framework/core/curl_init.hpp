#pragma once
// libcurl's process-wide set-up, done once before the first transfer of any service or command.

namespace qs {

void init_curl_once();

}  // namespace qs
