#pragma once
// libcurl's process-wide set-up, done once before the first transfer of any service or command.

namespace qs {

void init_curl_once();

// For threads that run transfers: a peer that closes early must give the writing
// thread EPIPE, not a signal that ends the process.
void block_sigpipe_on_this_thread();

}  // namespace qs
