#pragma once

#include <boost/beast/http/error.hpp>
#include <exception>
#include <memory>
#include <optional>

#include "http/message.hpp"
#include "http/request_parser.hpp"
#include "http/routes.hpp"

namespace zarn::http {

// One request as the HTTP layer reads it: the request, the parser that fills it in place, and,
// once its head is whole, where the routes send it. Whoever reads the head (the quick answer, or
// the connection's task) hands this on as it is, so that a request is parsed and routed once.
// Immovable, since the parser fills `request`; taken from the thread's spares.
struct IncomingRequest {
    HttpRequest request;
    RequestParser parser{request};
    // What reading the head came to so far: need_more while it has not ended.
    boost::beast::error_code head_error = boost::beast::http::error::need_more;
    std::optional<Routed> routed;
    std::exception_ptr failure;  // routing it failed (memory ran out)

    IncomingRequest() = default;
    IncomingRequest(const IncomingRequest&) = delete;
    IncomingRequest& operator=(const IncomingRequest&) = delete;

    // Routes the request whose head is whole; a failure is kept for the answer to tell.
    void route(const Routes& routes) noexcept {
        try {
            routed.emplace(routes.route(request));
        } catch (...) {
            failure = std::current_exception();
        }
    }
};

struct GiveBackIncoming {
    void operator()(IncomingRequest* incoming) const noexcept;
};
using IncomingPtr = std::unique_ptr<IncomingRequest, GiveBackIncoming>;

// A fresh IncomingRequest: a spare of the thread's, or a new one.
IncomingPtr take_incoming();

}  // namespace zarn::http
