#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "service/http_message.hpp"

namespace zarn::service {

struct IndexerProxy;

// The front-end router: one request handler that turns every request into a
// response. Built once at start, immutable, shared by every connection.
class Router {
  public:
    virtual ~Router() = default;

    // How many body bytes the route wants collected into `request.body` before
    // handle() runs; nothing means the body is read and discarded by the HTTP
    // layer. Called with the request head only.
    virtual std::optional<std::size_t> body_limit(const HttpRequest& head) const = 0;

    // Never fails; always yields a complete response. HEAD requests get the GET
    // response, whose body the HTTP layer leaves out.
    virtual boost::asio::awaitable<HttpResponse> handle(HttpRequest& request) const = 0;

    // The response handle() would give, when the route gives it without waiting on anything;
    // nothing otherwise, and the request may have been changed on the way (the caller then
    // starts over with handle() on a request parsed afresh). Lets the HTTP layer answer such
    // requests without a task of their own.
    virtual std::optional<HttpResponse> handle_now(HttpRequest&) const { return std::nullopt; }
};

// 405 Method Not Allowed with an empty body and `allow` listing the methods the
// path takes, e.g. "GET,HEAD".
HttpResponse method_not_allowed(std::string_view allow);

// The assembled front end: CORS policy, base path middleware, the routes, with the proxy of
// IndexerProxy::new_().
std::shared_ptr<const Router> build_front_end_router();
// The same in front of `proxy`.
std::shared_ptr<const Router> build_front_end_router(IndexerProxy proxy);

}  // namespace zarn::service
