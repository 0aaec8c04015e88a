#include "commands/dispatch_command.hpp"

namespace qs {

void dispatch_command(CommandCall call) {
    call.reply.reject("command " + call.cmd + " not found");
}

}  // namespace qs
