#include "frontend/front_end_router.hpp"

#include <utility>

#include "frontend/base_path.hpp"
#include "frontend/cors.hpp"
#include "frontend/health.hpp"
#include "frontend/indexer_proxy.hpp"
#include "frontend/origin_policy.hpp"
#include "frontend/refused_origins.hpp"
#include "frontend/static_page.hpp"

namespace zarn::frontend {

namespace {

using boost::beast::http::verb;

bool is_proxy_path(std::string_view path) {
    return path == "/rpc" || path == "/ready" || path == "/openrpc.json";
}

// From the outside in: the CORS policy, the origin policy, base_path_middleware, then the routes:
// the proxy's three, "/health", and serve_static for every other path and method.
class FrontEndRouter final : public http::Router {
  public:
    FrontEndRouter(std::shared_ptr<const http::Router> proxy_routes, OriginPolicy origin_policy,
                   RefusedOrigins::Report refusal_report)
        : proxy_routes_(std::move(proxy_routes)),
          origin_policy_(std::move(origin_policy)),
          refused_origins_(std::move(refusal_report)),
          health_(health()) {
        add_cors_headers(health_);
    }

    std::optional<std::size_t> body_limit(const http::HttpRequest& head) const override {
        // The CORS policy answers OPTIONS without looking at a body.
        if (head.method == verb::options) return std::nullopt;
        if (!passes_origin_policy(origin_policy_, head)) return std::nullopt;
        if (is_proxy_path(head.path())) return proxy_routes_->body_limit(head);
        return std::nullopt;
    }

    boost::asio::awaitable<http::HttpResponse> handle(http::HttpRequest& request) const override {
        if (auto response = quick_answer(request)) co_return std::move(*response);
        // Only the proxy's routes are left, and quick_answer has run the middleware for them.
        http::HttpResponse response = co_await proxy_routes_->handle(request);
        add_cors_headers(response);
        co_return response;
    }

    std::optional<http::HttpResponse> quick_answer(http::HttpRequest& request) const override {
        if (request.method == verb::options) return cors_preflight();
        if (auto refused = refuse_cross_origin(origin_policy_, request)) {
            refused_origins_.refused(OriginHeaders::of(request));
            add_cors_headers(*refused);
            return refused;
        }
        base_path_middleware(request);
        const std::string_view path = request.path();
        if (is_proxy_path(path)) return std::nullopt;
        // Every other route answers at once.
        http::HttpResponse response;
        if (path == "/health") {
            response = request.method == verb::get || request.method == verb::head
                           ? health()
                           : http::method_not_allowed("GET,HEAD");
        } else {
            response = serve_static(request.base_path, path);
        }
        add_cors_headers(response);
        return response;
    }

    // What quick_answer gives GET and HEAD "/health", whatever else the request holds: no
    // middleware changes it (the origin policy refuses only POST, and the base path does not
    // move "/health").
    const http::HttpResponse* fixed_answer(const http::HttpRequest& request) const override {
        if (request.method != verb::get && request.method != verb::head) return nullptr;
        return request.path() == "/health" ? &health_ : nullptr;
    }

  private:
    std::shared_ptr<const http::Router> proxy_routes_;
    const OriginPolicy origin_policy_;
    mutable RefusedOrigins refused_origins_;
    http::HttpResponse health_;
};

}  // namespace

std::shared_ptr<const http::Router> build_front_end_router(IndexerProxy proxy,
                                                           OriginPolicy origin_policy,
                                                           RefusedOrigins::Report refusal_report) {
    return std::make_shared<const FrontEndRouter>(IndexerProxy::router(std::move(proxy)),
                                                  std::move(origin_policy),
                                                  std::move(refusal_report));
}

std::shared_ptr<const http::Router> build_front_end_router(IndexerProxy proxy,
                                                           RefusedOrigins::Report refusal_report) {
    return build_front_end_router(std::move(proxy), origin_policy_from_environment(),
                                  std::move(refusal_report));
}

}  // namespace zarn::frontend
