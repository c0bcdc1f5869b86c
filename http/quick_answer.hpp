#pragma once

#include <string>
#include <string_view>

#include "http/router.hpp"

namespace zarn::http {

// How answering a request without a task of its own went.
struct QuickAnswer {
    enum class Outcome {
        not_taken,    // nothing was sent: the request goes to the connection's task as it came
        sent,         // the whole answer is out; the connection waits for its next request
        partly_sent,  // `rest` still has to be sent before the next request is read
        failed,       // sending failed: the connection is to be closed
    };
    Outcome outcome = Outcome::not_taken;
    std::string rest;
};

// Answers at once the most common request: one that arrived whole in `bytes`, without a body,
// with nothing after it, that keeps the connection open and that the router answers without
// waiting (the page, the liveness probe, a preflight). Sends on `socket` without blocking. Every
// other request is not taken, and nothing is sent for it, so that the connection's task serves
// it from the same bytes exactly as it would have.
QuickAnswer send_quick_answer(int socket, const Router& router, std::string_view bytes);

}  // namespace zarn::http
