#pragma once
// A local service the page reaches as "plugin:" + name + "|" + command. Each
// service is one class that fills its command table in its constructor.
#include <functional>
#include <map>
#include <string>

#include "channel/reply.hpp"
#include "core/result.hpp"

namespace qs {

class AppContext;

class Service {
public:
    explicit Service(std::string name) : name_(std::move(name)) {}
    virtual ~Service() = default;
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const std::string& name() const { return name_; }

    // Called once, in registration order, while the app is built (main thread).
    virtual Result<void> setup(AppContext& context) {
        context_ = &context;
        return {};
    }
    // Called once when the event loop has ended.
    virtual void on_exit() {}

    // Runs the command named `command` (the part after "|"), or rejects the call.
    void handle(const std::string& command, CommandCall call) const;

protected:
    using Handler = std::function<void(CommandCall)>;
    void command(std::string name, Handler handler) { table_.emplace(std::move(name), std::move(handler)); }
    AppContext& context() const { return *context_; }

private:
    std::string name_;
    std::map<std::string, Handler> table_;
    AppContext* context_ = nullptr;
};

// Reads a required string argument; the error text names the key.
Result<std::string> string_arg(const json::object& args, std::string_view key);

}  // namespace qs
