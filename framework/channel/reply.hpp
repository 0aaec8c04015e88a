#pragma once
// A reply handle answers one command call exactly once, from any thread.
// Copies share one state; when the last copy goes away unanswered the call is
// rejected, so the page never waits forever on a forgotten handle.
#include <functional>
#include <memory>
#include <string>

#include "core/json.hpp"

namespace qs {

class ReplyHandle {
public:
    // `deliver` receives the whole answer message ({id, ok} or {id, err}) as JSON text.
    using Deliver = std::function<void(std::string message)>;

    ReplyHandle() = default;
    ReplyHandle(json::value id, Deliver deliver);

    // Both return false (and change nothing) when the call was already answered.
    bool resolve(json::value value) const;
    bool reject(std::string message) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The single answer to a command call: a value to resolve with, or an error text.
struct CommandReply {
    bool ok = true;
    json::value value;

    static CommandReply success(json::value v) { return {true, std::move(v)}; }
    static CommandReply error(std::string text) { return {false, json::value(text)}; }
    void send(const ReplyHandle& reply) const;
};

// One command from the page: its name, its named arguments and the reply handle.
struct CommandCall {
    std::string cmd;
    json::object args;
    ReplyHandle reply;
};

}  // namespace qs
