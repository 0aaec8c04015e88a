#pragma once
// One settings file held in memory: a JSON object read from disk on first use and
// written back whole by save(). Every step takes the file's lock for its own length,
// so calls from several worker threads see each other's changes whole.
#include <filesystem>
#include <mutex>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace qs {

class StoreFile {
public:
    explicit StoreFile(std::filesystem::path file) : file_(std::move(file)) {}

    // The stored value, or null when the key is absent.
    json::value get(std::string_view key);
    void set(std::string_view key, json::value value);
    // True when the key existed.
    bool remove(std::string_view key);
    // Writes the whole map; on failure the map keeps its changes for the next save.
    Result<void> save();
    // Writes only when something changed since the last successful save, so that a
    // file we could not read is not replaced by an empty one just because we ended.
    Result<void> save_if_changed();

    const std::filesystem::path& file() const { return file_; }

private:
    // Both expect the lock to be held.
    void load_once();
    Result<void> write_locked();

    std::mutex mutex_;
    const std::filesystem::path file_;
    bool loaded_ = false;
    bool changed_ = false;
    json::object entries_;
};

// Reads a settings file: a JSON object, or the reason it could not be had.
Result<json::object> read_store_file(const std::filesystem::path& file);

}  // namespace qs
