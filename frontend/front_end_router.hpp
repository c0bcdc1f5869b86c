#pragma once

#include <memory>

#include "frontend/indexer_proxy.hpp"
#include "frontend/origin_policy.hpp"
#include "http/router.hpp"

namespace zarn::frontend {

// The assembled front end in front of `proxy`: CORS policy, origin policy, base path middleware,
// the routes. Built once at start; immutable and shared by every connection.
std::shared_ptr<const http::Router> build_front_end_router(IndexerProxy proxy,
                                                           OriginPolicy origin_policy);

// The same with the origin policy from the environment, read once here.
std::shared_ptr<const http::Router> build_front_end_router(IndexerProxy proxy);

}  // namespace zarn::frontend
