#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "http/message.hpp"

namespace zarn::http {

// What an application gives the HTTP layer: one request handler that turns every request into
// a response. The HTTP layer holds it by shared pointer for as long as a connection lives and
// calls it from any worker thread at once, so an implementation is immutable after start (or
// synchronises what it changes).
class Router {
  public:
    virtual ~Router() = default;

    // How many body bytes the route wants collected into `request.body` before
    // handle() runs; nothing means the body is read and discarded by the HTTP
    // layer. Called with the request head only.
    virtual std::optional<std::size_t> body_limit(const HttpRequest& head) const = 0;

    // Always yields a complete response, but for memory running out (std::bad_alloc, which
    // only fails that request: 503 and the connection closes). HEAD requests get the GET
    // response, whose body the HTTP layer leaves out.
    virtual boost::asio::awaitable<HttpResponse> handle(HttpRequest& request) const = 0;

    // The response handle() would give, when the route gives it without waiting on anything;
    // nothing otherwise, and the request may have been changed on the way (the caller then
    // starts over with handle() on a request parsed afresh). Lets the HTTP layer answer such
    // requests without a task of their own.
    virtual std::optional<HttpResponse> quick_answer(HttpRequest&) const { return std::nullopt; }

    // The response quick_answer would give, when the route gives it the same to every such
    // request: kept by the router for its whole life, so that it is answered without being built.
    // Null otherwise.
    virtual const HttpResponse* fixed_answer(const HttpRequest&) const { return nullptr; }
};

// 405 Method Not Allowed with an empty body and `allow` listing the methods the
// path takes, e.g. "GET,HEAD".
HttpResponse method_not_allowed(std::string_view allow);

}  // namespace zarn::http
