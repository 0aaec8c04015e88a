#pragma once
// The upload of one file: a multipart POST of the file and two text fields to
// the service's upload endpoint under the account's bearer token.
#include <atomic>
#include <string>

#include "channel/reply.hpp"
#include "core/result.hpp"

namespace qs {

struct UploadArgs {
    std::string access_token;
    std::string url;
    std::string file_path;
    std::string parent_id;
    std::string relative_path;
    std::string filename;
};

// Performs the upload. Success: the response body as text (possibly empty), or
// "Empty response body" when it broke off. Failure: the text for the page.
// Setting `cancelled` cuts the upload short (the process is ending).
Result<std::string> dav_put_file(const UploadArgs& args, const std::atomic<bool>* cancelled = nullptr);

// Takes the six arguments and answers the call with the upload's result, from
// the calling thread. Every resource of the upload is released before the answer.
void invoke_dav_put_file(CommandCall call, const std::atomic<bool>* cancelled = nullptr);

}  // namespace qs
