#include "service/router.hpp"

#include <utility>

#include "service/base_path.hpp"
#include "service/cors.hpp"
#include "service/health.hpp"
#include "service/indexer_proxy.hpp"
#include "service/static_page.hpp"

namespace zarn::service {

namespace {

using boost::beast::http::verb;

bool is_proxy_path(std::string_view path) {
    return path == "/rpc" || path == "/ready" || path == "/openrpc.json";
}

// From the outside in: the CORS policy, base_path_middleware, then the routes:
// the proxy's three, "/health", and serve_static for every other path and method.
class FrontEndRouter final : public Router {
  public:
    explicit FrontEndRouter(std::shared_ptr<const Router> proxy_routes)
        : proxy_routes_(std::move(proxy_routes)) {}

    std::optional<std::size_t> body_limit(const HttpRequest& head) const override {
        // The CORS policy answers OPTIONS without looking at a body.
        if (head.method == verb::options) return std::nullopt;
        if (is_proxy_path(head.path())) return proxy_routes_->body_limit(head);
        return std::nullopt;
    }

    boost::asio::awaitable<HttpResponse> handle(HttpRequest& request) const override {
        if (auto response = handle_now(request)) co_return std::move(*response);
        // Only the proxy's routes are left, and handle_now has run the middleware for them.
        HttpResponse response = co_await proxy_routes_->handle(request);
        add_cors_headers(response);
        co_return response;
    }

    std::optional<HttpResponse> handle_now(HttpRequest& request) const override {
        if (request.method == verb::options) return cors_preflight();
        base_path_middleware(request);
        const std::string_view path = request.path();
        if (is_proxy_path(path)) return std::nullopt;
        // Every other route answers at once.
        HttpResponse response;
        if (path == "/health") {
            response = request.method == verb::get || request.method == verb::head
                           ? health()
                           : method_not_allowed("GET,HEAD");
        } else {
            response = serve_static(request.base_path, path);
        }
        add_cors_headers(response);
        return response;
    }

  private:
    std::shared_ptr<const Router> proxy_routes_;
};

}  // namespace

HttpResponse method_not_allowed(std::string_view allow) {
    HttpResponse response;
    // Room for the CORS headers added on the way out.
    response.headers.reserve(3);
    response.status = 405;
    response.add_header("allow", std::string(allow));
    return response;
}

std::shared_ptr<const Router> build_front_end_router() {
    return build_front_end_router(IndexerProxy::new_());
}

std::shared_ptr<const Router> build_front_end_router(IndexerProxy proxy) {
    return std::make_shared<const FrontEndRouter>(IndexerProxy::router(std::move(proxy)));
}

}  // namespace zarn::service
