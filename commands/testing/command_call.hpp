#pragma once
// Calls a command through the router as the channel would, and waits for its
// single answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "commands/dispatch_command.hpp"
#include "commands/testing/temp_dir.hpp"
#include "commands/upload_runner.hpp"
#include "core/json.hpp"

namespace qs::testing {

struct Answer {
    bool ok = false;
    json::value value;  // the success value
    std::string error;  // the rejection text

    // The success text, or the rejection text: the two are told apart by `ok`.
    std::string text() const {
        return ok ? (value.is_string() ? std::string(value.as_string()) : "") : error;
    }
};

struct PendingCall {
    std::shared_ptr<std::promise<std::string>> promise = std::make_shared<std::promise<std::string>>();
    std::future<std::string> message = promise->get_future();

    bool answered() const { return message.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    // Waits for the answer; a call that never answers fails the test instead of hanging it.
    Answer wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        if (message.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "the command was not answered";
            return {};
        }
        json::object reply = json::parse(message.get()).as_object();
        Answer answer;
        if (auto* ok = reply.if_contains("ok")) {
            answer.ok = true;
            answer.value = *ok;
        } else {
            answer.error = std::string(reply.at("err").as_string());
        }
        return answer;
    }
};

inline PendingCall start_command(std::string name, json::object args) {
    PendingCall call;
    auto promise = call.promise;
    ReplyHandle reply(json::value(1),
                      [promise](std::string message) { promise->set_value(std::move(message)); });
    // One runner for the test process, as the program has one.
    static UploadRunner uploads;
    dispatch_command(CommandCall{std::move(name), std::move(args), std::move(reply)}, uploads);
    return call;
}

inline Answer call_command(std::string name, json::object args) {
    return start_command(std::move(name), std::move(args)).wait();
}

}  // namespace qs::testing
