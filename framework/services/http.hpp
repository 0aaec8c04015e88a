#pragma once
// Outgoing HTTP requests for the page ("plugin:http|…"), on libcurl. The page
// makes a client, sends requests through it and drops it. Only addresses on the
// configured scope are fetched; transfers run on the worker pool.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/service.hpp"

namespace qs {

// Limits every client gets.
struct HttpLimits {
    long max_redirects = 9;  // a chain of at most 10 requests
    std::chrono::seconds connect_timeout{30};
    // A transfer slower than this many bytes per second for `stall_time` is given up.
    long stall_bytes_per_second = 1;
    std::chrono::seconds stall_time{120};
};

class HttpService final : public Service {
public:
    explicit HttpService(HttpLimits limits = {});
    ~HttpService() override;

    Result<void> setup(AppContext& context) override;
    // Aborts transfers still running so the worker pool can drain.
    void on_exit() override;

private:
    struct Client;
    void create_client(CommandCall call);
    void request(CommandCall call);
    void drop_client(CommandCall call);
    Result<std::shared_ptr<Client>> find_client(const json::object& args) const;

    HttpLimits limits_;
    std::vector<std::string> allow_;
    std::optional<std::string> ca_file_;
    std::string user_agent_;
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);

    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Client>> clients_;
    std::uint64_t next_id_ = 1;
};

// True when `url` may be fetched: a scope pattern matches the address as it will
// be sent, or its origin followed by "/" (so "https://**/" allows every https address).
bool http_url_allowed(const std::vector<std::string>& allow, const std::string& url);

}  // namespace qs
