#include "app/context.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <thread>

#include "core/page_json.hpp"

namespace qs {
namespace {

std::filesystem::path xdg_dir(const char* variable, const char* fallback_below_home) {
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / fallback_below_home;
}

}  // namespace

std::filesystem::path user_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

AppContext::AppContext(AppConfig config, std::vector<std::string> args)
    : config_(std::move(config)),
      args_(std::move(args)),
      app_data_dir_(user_data_dir() / config_.identifier),
      pool_(std::make_unique<boost::asio::thread_pool>(
          std::max(8u, std::thread::hardware_concurrency() * 2))) {}

AppContext::~AppContext() { shutdown(); }

void AppContext::emit(std::string_view event, json::value payload) const {
    if (!sink_) return;
    json::object message;
    message["event"] = event;
    message["payload"] = std::move(payload);
    sink_->emit(page_json(message));
}

void AppContext::set_event_sink(std::shared_ptr<EventSink> sink) { sink_ = std::move(sink); }

void AppContext::run_blocking(std::function<void()> work) {
    boost::asio::post(*pool_, std::move(work));
}

void AppContext::shutdown() {
    if (pool_) {
        pool_->join();
        pool_.reset();
    }
}

}  // namespace qs
