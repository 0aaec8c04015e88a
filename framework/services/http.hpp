#pragma once
// Outgoing HTTP requests for the page ("plugin:http|…"), on libcurl. The page
// makes a client, sends requests through it and drops it. Only addresses on the
// configured scope are fetched. Transfers run on the service's own transfer loop,
// never on the worker pool: a silent server must not hold up local services.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/transfer_loop.hpp"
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
    struct Client;

    explicit HttpService(HttpLimits limits = {});
    ~HttpService() override;

    Result<void> setup(AppContext& context) override;
    // Cuts transfers still running short; they are answered as cancelled.
    void on_exit() override;

private:
    void create_client(CommandCall call);
    void request(CommandCall call);
    void drop_client(CommandCall call);
    Result<std::shared_ptr<Client>> find_client(const json::object& args) const;

    HttpLimits limits_;
    std::vector<std::string> allow_;
    std::optional<std::string> ca_file_;

    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Client>> clients_;
    std::uint64_t next_id_ = 1;
    // Last: its transfers use the members above until it has stopped.
    TransferLoop transfers_;
};

// True when `url` may be fetched: a scope pattern matches the address as it will
// be sent, or its origin followed by "/" (so "https://**/" allows every https address).
bool http_url_allowed(const std::vector<std::string>& allow, const std::string& url);

}  // namespace qs
