#pragma once
#include "channel/reply.hpp"

namespace qs {

// The router for every command that is neither a service command nor a page-API call.
void dispatch_command(CommandCall call);

}  // namespace qs
