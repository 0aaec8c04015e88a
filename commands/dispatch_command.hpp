#pragma once
#include "channel/reply.hpp"

namespace qs {

class UploadRunner;

// The program's own commands: every call that is neither a service command nor a
// page-API call. Runs on the main thread; answers `get_last_modified_date` before
// it returns and hands `dav_put_file` to `uploads` without waiting.
void dispatch_command(CommandCall call, UploadRunner& uploads);

}  // namespace qs
