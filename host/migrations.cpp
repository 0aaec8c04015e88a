#include "host/migrations.hpp"

namespace qs {

// The texts are checksummed into each database's history: a database written by an
// earlier run opens only while every text here stays the same, byte for byte
// (blanks, line feeds, no final line feed). Never edit one; add a new version.
MigrationList build_migrations() {
    MigrationList list;
    // 1: creates sync_info, uploads and sync (uploads names sync before it exists; SQLite allows that)
    list.push_back({1, "init_db",
        "CREATE TABLE\n"
        "  sync_info (\n"
        "    id INTEGER PRIMARY KEY,\n"
        "    user TEXT,\n"
        "    title TEXT,\n"
        "    description TEXT,\n"
        "    status TEXT CHECK (status IN ('active', 'inactive')) DEFAULT 'inactive',\n"
        "    created_at DATETIME DEFAULT CURRENT_TIMESTAMP\n"
        "  );\n"
        "\n"
        "CREATE TABLE\n"
        "  uploads (\n"
        "    id INTEGER PRIMARY KEY,\n"
        "    sync_id INTEGER,\n"
        "    user TEXT,\n"
        "    filename TEXT,\n"
        "    local_path TEXT,\n"
        "    remote_base TEXT,\n"
        "    folder_id INTEGER,\n"
        "    remote_folder TEXT DEFAULT '',\n"
        "    type TEXT CHECK (type IN ('file', 'folder')) DEFAULT 'file',\n"
        "    action TEXT CHECK (action IN ('create', 'delete', 'move')) DEFAULT 'create',\n"
        "    checksum TEXT,\n"
        "    status TEXT CHECK (\n"
        "      status IN (\n"
        "        'in_queue',\n"
        "        'ongoing',\n"
        "        'failed',\n"
        "        'paused',\n"
        "        'completed'\n"
        "      )\n"
        "    ) DEFAULT 'in_queue',\n"
        "    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,\n"
        "    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,\n"
        "    CONSTRAINT fk_sync FOREIGN KEY (sync_id) REFERENCES sync (id) ON DELETE CASCADE UNIQUE (filename, checksum, action, type, remote_base)\n"
        "  );\n"
        "\n"
        "CREATE TABLE\n"
        "  sync (\n"
        "    id INTEGER PRIMARY KEY,\n"
        "    user TEXT,\n"
        "    local_path TEXT,\n"
        "    remote_path TEXT,\n"
        "    folder_id INTEGER,\n"
        "    info_id INTEGER,\n"
        "    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,\n"
        "    CONSTRAINT fk_info FOREIGN KEY (info_id) REFERENCES sync_info (id) ON DELETE CASCADE\n"
        "  );",
        MigrationKind::Up});
    // 2: adds uploads.retry_count
    list.push_back({2, "update_uploads",
        "ALTER TABLE uploads ADD COLUMN retry_count INTEGER DEFAULT 0;",
        MigrationKind::Up});
    // 3: adds uploads.fail_reason
    list.push_back({3, "update_uploads",
        "ALTER TABLE uploads ADD COLUMN fail_reason TEXT DEFAULT '';",
        MigrationKind::Up});
    // 4: rebuilds uploads so that `action` also admits 'update'; the copy goes by column position
    list.push_back({4, "update_uploads",
        "CREATE TABLE\n"
        "    uploads_new (\n"
        "                id INTEGER PRIMARY KEY,\n"
        "                sync_id INTEGER,\n"
        "                user TEXT,\n"
        "                filename TEXT,\n"
        "                local_path TEXT,\n"
        "                remote_base TEXT,\n"
        "                folder_id INTEGER,\n"
        "                remote_folder TEXT DEFAULT '',\n"
        "                type TEXT CHECK (type IN ('file', 'folder')) DEFAULT 'file',\n"
        "                \n"
        "                action TEXT CHECK (action IN ('create', 'delete', 'move', 'update')) DEFAULT 'create',\n"
        "                checksum TEXT,\n"
        "                status TEXT CHECK (\n"
        "                        status IN (\n"
        "                                   'in_queue',\n"
        "                                   'ongoing',\n"
        "                                   'failed',\n"
        "                                   'paused',\n"
        "                                   'completed'\n"
        "                        )\n"
        "                    ) DEFAULT 'in_queue',\n"
        "                created_at DATETIME DEFAULT CURRENT_TIMESTAMP,\n"
        "                updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,\n"
        "                retry_count INTEGER DEFAULT 0,\n"
        "                fail_reason TEXT DEFAULT '',\n"
        "                CONSTRAINT fk_sync FOREIGN KEY (sync_id) REFERENCES sync (id) ON DELETE CASCADE,\n"
        "                UNIQUE (filename, checksum, action, type, remote_base)\n"
        ");\n"
        "INSERT INTO uploads_new SELECT * FROM uploads;\n"
        "DROP TABLE uploads;\n"
        "ALTER TABLE uploads_new RENAME TO uploads;",
        MigrationKind::Up});
    // 5: adds uploads.remote_file_id
    list.push_back({5, "update_uploads",
        "ALTER TABLE uploads ADD COLUMN remote_file_id INTEGER DEFAULT 0;",
        MigrationKind::Up});
    return list;
}

}  // namespace qs
