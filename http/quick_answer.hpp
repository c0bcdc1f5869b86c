#pragma once

// The quick answer, a fast path beside serve_stream's general loop (on unless ZARN_FAST_PATHS is
// 0): a waiting connection holds no task, coroutine frame or read buffer, and the commonest
// requests are answered where their bytes are read, without a task of their own.

#include <boost/asio/local/stream_protocol.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "http/incoming_request.hpp"
#include "http/routes.hpp"

namespace zarn::http {

// How answering a request without a task of its own went.
struct QuickAnswer {
    enum class Outcome {
        not_taken,    // nothing was sent: the request goes to the connection's task
        sent,         // the whole answer is out; the connection waits for its next request
        partly_sent,  // `rest` still has to be sent before the next request is read
        failed,       // sending failed: the connection is to be closed
    };
    Outcome outcome = Outcome::not_taken;
    std::string rest;
    // Not taken: how much of the bytes `incoming` has taken (the rest is the task's to read).
    std::size_t used = 0;
};

// Answers at once the most common request: one that arrived whole in `bytes`, without a body,
// with nothing after it, that keeps the connection open and that the routes answer without
// waiting (the page, the liveness probe, a preflight). Sends on `socket` without blocking. For
// every other request nothing is sent, and `incoming` holds what was read of it, routed once its
// head is whole, for the connection's task to go on from.
QuickAnswer send_quick_answer(int socket, const Routes& routes, IncomingPtr& incoming,
                              std::string_view bytes);

// Serves `socket` as serve_connection does, waiting between requests with the connection's
// socket and routes alone.
void serve_quickly(boost::asio::local::stream_protocol::socket socket,
                   std::shared_ptr<const Routes> routes);

}  // namespace zarn::http
