#pragma once

#include <memory>

#include "frontend/indexer_proxy.hpp"
#include "frontend/origin_policy.hpp"
#include "frontend/refused_origins.hpp"
#include "http/routes.hpp"

namespace zarn::frontend {

// The front end in front of `proxy`, as one table: first, once per request, the CORS preflight,
// the origin policy and base_path_middleware; then the routes "/rpc", "/ready", "/openrpc.json",
// "/health", "/metrics", and the admin page for every other path and method; every answer but the
// first step's own gets the CORS headers. The traffic counts in `proxy.metrics`. Built once at
// start; immutable but for the refused origins it has told of, and shared by every connection. The
// first refusals of each origin go to `refusal_report`, as RefusedOrigins tells them; the front end
// logs nothing itself.
std::shared_ptr<const http::Routes> build_front_end_routes(
    IndexerProxy proxy, OriginPolicy origin_policy, RefusedOrigins::Report refusal_report = {});

// The same with the origin policy from the environment, read once here.
std::shared_ptr<const http::Routes> build_front_end_routes(
    IndexerProxy proxy, RefusedOrigins::Report refusal_report = {});

}  // namespace zarn::frontend
