#pragma once

#include <memory>

#include "frontend/indexer_proxy.hpp"
#include "http/router.hpp"

namespace zarn::frontend {

// The assembled front end in front of `proxy`: CORS policy, base path middleware, the routes.
// Built once at start; immutable and shared by every connection.
std::shared_ptr<const http::Router> build_front_end_router(IndexerProxy proxy);

}  // namespace zarn::frontend
