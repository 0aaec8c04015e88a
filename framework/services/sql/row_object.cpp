#include "services/sql/row_object.hpp"

namespace qs {
namespace {

json::value column_value(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER: return sqlite3_column_int64(statement, column);
        case SQLITE_FLOAT: return sqlite3_column_double(statement, column);
        case SQLITE_TEXT: {
            auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            return json::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
        }
        case SQLITE_BLOB: {
            auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
            int size = sqlite3_column_bytes(statement, column);
            json::array out;
            out.reserve(static_cast<std::size_t>(size));
            for (int i = 0; i < size; ++i) out.emplace_back(static_cast<std::int64_t>(bytes[i]));
            return out;
        }
        default: return nullptr;
    }
}

}  // namespace

std::vector<json::string> column_names(sqlite3_stmt* statement) {
    int count = sqlite3_column_count(statement);
    std::vector<json::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int column = 0; column < count; ++column) {
        const char* name = sqlite3_column_name(statement, column);
        names.emplace_back(name ? name : "");
    }
    return names;
}

json::object row_object(sqlite3_stmt* statement, const std::vector<json::string>& names) {
    json::object row;
    row.reserve(names.size());
    for (std::size_t column = 0; column < names.size(); ++column)
        row.insert_or_assign(names[column], column_value(statement, static_cast<int>(column)));
    return row;
}

}  // namespace qs
