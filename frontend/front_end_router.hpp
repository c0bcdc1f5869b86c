#pragma once

#include <memory>

#include "frontend/indexer_proxy.hpp"
#include "frontend/origin_policy.hpp"
#include "frontend/refused_origins.hpp"
#include "http/router.hpp"

namespace zarn::frontend {

// The assembled front end in front of `proxy`: CORS policy, origin policy, base path middleware,
// the routes. Built once at start; immutable but for the refused origins it has told of, and
// shared by every connection. The first refusals of each origin go to `refusal_report`, as
// RefusedOrigins tells them; the front end logs nothing itself.
std::shared_ptr<const http::Router> build_front_end_router(
    IndexerProxy proxy, OriginPolicy origin_policy, RefusedOrigins::Report refusal_report = {});

// The same with the origin policy from the environment, read once here.
std::shared_ptr<const http::Router> build_front_end_router(
    IndexerProxy proxy, RefusedOrigins::Report refusal_report = {});

}  // namespace zarn::frontend
