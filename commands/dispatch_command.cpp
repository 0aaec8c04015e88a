#include "commands/dispatch_command.hpp"

#include <exception>

#include "commands/command_args.hpp"
#include "commands/get_last_modified_date.hpp"
#include "commands/upload_runner.hpp"
#include "core/utf8.hpp"

namespace qs {
namespace {

constexpr std::string_view kGetLastModifiedDate = "get_last_modified_date";
constexpr std::string_view kDavPutFile = "dav_put_file";

void answer_last_modified_date(const CommandCall& call) {
    auto path = take_string_arg(call.args, "folderPath", kGetLastModifiedDate);
    if (!path) {
        call.reply.reject(path.error());
        return;
    }
    auto seconds = get_last_modified_date(text_to_name(*path));
    if (seconds)
        call.reply.resolve(json::value(*seconds));
    else
        call.reply.reject(seconds.error());
}

}  // namespace

void dispatch_command(CommandCall call, UploadRunner& uploads) {
    // Whatever the page sends must not take the host down: anything thrown below
    // becomes the call's answer (a handle already answered ignores it).
    ReplyHandle reply = call.reply;
    try {
        if (call.cmd == kGetLastModifiedDate) {
            answer_last_modified_date(call);
        } else if (call.cmd == kDavPutFile) {
            uploads.post(std::move(call));
        } else {
            reply.reject("command " + call.cmd + " not found");
        }
    } catch (const std::exception& error) {
        reply.reject(error.what());
    } catch (...) {
        reply.reject("the command failed");
    }
}

}  // namespace qs
