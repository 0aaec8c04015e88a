#include "host/indexes.hpp"

namespace qs {

std::string build_indexes() {
    // The lookups of rows by local or remote path (exact, or everything below a folder)
    // match with GLOB, which an index with the default binary collation serves.
    // The queue runner asks for rows by user and status on every tick (the next queued
    // row, the failed ones); the open moves and deletes that hold back the rows after
    // them are few, so they get a small index of their own.
    return "CREATE INDEX IF NOT EXISTS uploads_local_path ON uploads (local_path);\n"
           "CREATE INDEX IF NOT EXISTS uploads_remote_base ON uploads (remote_base);\n"
           "CREATE INDEX IF NOT EXISTS uploads_user_status ON uploads (user, status);\n"
           "CREATE INDEX IF NOT EXISTS uploads_open_changes ON uploads (sync_id, id)\n"
           "  WHERE action IN ('move', 'delete') AND status IN ('in_queue', 'ongoing', 'failed');";
}

}  // namespace qs
