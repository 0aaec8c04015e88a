#include "host/indexes.hpp"

namespace qs {

std::string build_indexes() {
    // The lookups of rows by local or remote path (exact, or everything below a folder)
    // match with GLOB, which an index with the default binary collation serves.
    return "CREATE INDEX IF NOT EXISTS uploads_local_path ON uploads (local_path);\n"
           "CREATE INDEX IF NOT EXISTS uploads_remote_base ON uploads (remote_base);";
}

}  // namespace qs
