#pragma once
// Time limits of an upload, so that a peer that stops answering or reading
// cannot hold a call and its open file forever. Both can be changed through the
// environment (whole seconds, at least 1), which tests use to keep waits short.
#include <chrono>

namespace qs {

struct UploadLimits {
    // Name lookup, TCP connect, proxy tunnel and TLS handshake together.
    std::chrono::seconds connect{30};
    // No byte sent or received for this long, at any stage after connecting.
    std::chrono::seconds stall{120};
};

// QS_UPLOAD_CONNECT_SECONDS and QS_UPLOAD_STALL_SECONDS, read for every upload.
UploadLimits upload_limits_from_environment();

}  // namespace qs
