/*
 * Builds the front end's route table from the proxy's state, the origin policy and the refusal
 * report. The state moves into one shared object that the per-request lambdas capture, so it lives
 * as long as they do. A request meets the first step, and an answer from there ends it; otherwise
 * a row of the table or the fallback page replies.
 */
#include "frontend/front_end_routes.hpp"

#include <utility>

#include "frontend/base_path.hpp"
#include "frontend/cors.hpp"
#include "frontend/health.hpp"
#include "frontend/metrics_route.hpp"
#include "frontend/openrpc_document.hpp"
#include "frontend/ready.hpp"
#include "frontend/route_paths.hpp"
#include "frontend/rpc_proxy.hpp"
#include "frontend/static_page.hpp"

namespace zarn::frontend {

namespace {

using boost::beast::http::verb;

// From the outside in, once per request: the CORS policy answers every OPTIONS, the origin
// policy refuses (and tells of) a cross-site change, base_path_middleware stores the BasePath.
http::Routes::FirstStep first_step(OriginPolicy origin_policy,
                                   RefusedOrigins::Report refusal_report,
                                   std::shared_ptr<ServiceMetrics> metrics) {
    // Held by pointer so that copies of the closure share one record, and so that its const call
    // operator can still update that record.
    auto refused_origins = std::make_shared<RefusedOrigins>(std::move(refusal_report));
    return
        [origin_policy = std::move(origin_policy), refused_origins, metrics = std::move(metrics)](
            http::HttpRequest& request) -> std::optional<http::HttpResponse> {
            if (request.method == verb::options) return cors_preflight();
            if (auto refused = refuse_cross_origin(origin_policy, request)) {
                metrics->cross_origin_refused();
                refused_origins->refused(OriginHeaders::of(request));
                // The table adds CORS headers only to answers made after the first step, so a
                // refusal has to get its own here.
                add_cors_headers(*refused);
                return refused;
            }
            // Must come before the routes: the fallback handler reads `request.base_path`.
            base_path_middleware(request);
            return std::nullopt;
        };
}

}  // namespace

std::shared_ptr<const http::Routes> build_front_end_routes(IndexerProxy proxy,
                                                           OriginPolicy origin_policy,
                                                           RefusedOrigins::Report refusal_report) {
    // `proxy` is moved from here on; everything below goes through `shared`.
    auto shared = std::make_shared<const IndexerProxy>(std::move(proxy));
    const std::vector<verb> get_or_head = {verb::get, verb::head};
    // The "/openrpc.json" and "/health" rows call their functions here, once, and hold the
    // finished responses; the rows with a lambda compute theirs for each request.
    std::vector<http::Route> rows = {
        {{verb::post},
         std::string(paths::rpc),
         rpc_body_limit,
         http::AwaitingHandler(
             [shared](http::HttpRequest& request) { return handle_rpc(shared, request); })},
        {get_or_head, std::string(paths::ready), std::nullopt,
         http::AwaitingHandler([shared](http::HttpRequest&) { return handle_ready(shared); })},
        {get_or_head, std::string(paths::openrpc), std::nullopt, handle_openrpc(*shared)},
        {get_or_head, std::string(paths::health), std::nullopt, health()},
        {get_or_head, std::string(paths::metrics), std::nullopt,
         http::ImmediateHandler([shared](http::HttpRequest&) { return handle_metrics(*shared); })},
    };
    // The first step, the table and `handle_metrics` use the same metrics object, so refusals and
    // traffic both show up in "/metrics".
    return std::make_shared<const http::Routes>(http::Routes::Table{
        std::move(rows),
        http::ImmediateHandler([](http::HttpRequest& request) {
            return serve_static(request.base_path, request.path());
        }),
        first_step(std::move(origin_policy), std::move(refusal_report), shared->metrics),
        add_cors_headers,
        shared->metrics,
    });
}

std::shared_ptr<const http::Routes> build_front_end_routes(IndexerProxy proxy,
                                                           RefusedOrigins::Report refusal_report) {
    return build_front_end_routes(std::move(proxy), origin_policy_from_environment(),
                                  std::move(refusal_report));
}

}  // namespace zarn::frontend
