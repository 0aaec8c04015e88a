#pragma once
// What every service gets when the app is built: configuration, the per-user
// application folder, events to the page, worker threads and (in the windowed
// app) the window.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/window.hpp"
#include "core/file_owners.hpp"
#include "core/json.hpp"

namespace boost::asio {
class thread_pool;
}

namespace qs {

// Receives page events ({event, payload} as JSON text). Safe from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string message) = 0;
};

class AppContext {
public:
    AppContext(AppConfig config, std::vector<std::string> args);
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    const AppConfig& config() const { return config_; }
    const std::vector<std::string>& args() const { return args_; }
    // $XDG_DATA_HOME/<identifier> (default ~/.local/share/<identifier>).
    const std::filesystem::path& app_data_dir() const { return app_data_dir_; }
    // Which service writes which file of that folder.
    FileOwners& file_owners() { return file_owners_; }

    // Sends an event to the page. Safe from any thread; dropped before a sink exists.
    void emit(std::string_view event, json::value payload) const;
    void set_event_sink(std::shared_ptr<EventSink> sink);

    // Runs blocking work (file reads, network) on the shared worker pool.
    void run_blocking(std::function<void()> work);

    // The main window; null in the stdio host. Main thread only.
    Window* window() const { return window_; }
    void set_window(Window* window) { window_ = window; }

    // Waits for queued blocking work; called once when the app ends.
    void shutdown();

private:
    AppConfig config_;
    std::vector<std::string> args_;
    std::filesystem::path app_data_dir_;
    FileOwners file_owners_;
    std::shared_ptr<EventSink> sink_;
    std::unique_ptr<boost::asio::thread_pool> pool_;
    Window* window_ = nullptr;
};

std::filesystem::path user_data_dir();
std::filesystem::path user_config_dir();

}  // namespace qs
