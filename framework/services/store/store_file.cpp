#include "services/store/store_file.hpp"

#include <string>

#include "core/log.hpp"
#include "core/read_file.hpp"
#include "services/store/atomic_write.hpp"

namespace qs {

Result<json::object> read_store_file(const std::filesystem::path& file) {
    auto text = read_whole_file(file);
    if (!text) return fail(text.error());
    boost::system::error_code ec;
    json::value value = json::parse(*text, ec);
    if (ec) return fail(ec.message());
    if (!value.is_object()) return fail("the file does not hold a JSON object");
    return std::move(value.as_object());
}

void StoreFile::load_once() {
    if (loaded_) return;
    loaded_ = true;
    auto read = read_store_file(file_);
    if (read) {
        entries_ = std::move(*read);
        return;
    }
    log_line("Failed to load store " + file_.string() + " from disk: " + read.error() +
             ". Falling back to default values.");
}

json::value StoreFile::get(std::string_view key) {
    std::lock_guard lock(mutex_);
    load_once();
    const json::value* found = entries_.if_contains(key);
    return found ? *found : json::value(nullptr);
}

void StoreFile::set(std::string_view key, json::value value) {
    std::lock_guard lock(mutex_);
    load_once();
    entries_[key] = std::move(value);
    changed_ = true;
}

bool StoreFile::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    load_once();
    bool existed = entries_.erase(key) > 0;
    changed_ = changed_ || existed;
    return existed;
}

Result<void> StoreFile::save() {
    std::lock_guard lock(mutex_);
    load_once();
    return write_locked();
}

Result<void> StoreFile::save_if_changed() {
    std::lock_guard lock(mutex_);
    return changed_ ? write_locked() : Result<void>{};
}

Result<void> StoreFile::write_locked() {
    if (auto written = write_file_atomically(file_, json::serialize(entries_)); !written)
        return fail("Failed to save store " + file_.string() + ": " + written.error());
    changed_ = false;
    return {};
}

}  // namespace qs
