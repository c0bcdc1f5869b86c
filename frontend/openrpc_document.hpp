#pragma once

#include "frontend/indexer_proxy.hpp"
#include "http/message.hpp"

namespace zarn::frontend {

// GET "/openrpc.json": the compiled-in OpenRPC 1.2.6 document of the backend's
// API, the same whether the backend runs or not. Takes the shared state like
// every proxy route but needs nothing from it, nor from the request.
http::HttpResponse handle_openrpc(const IndexerProxy& state);

}  // namespace zarn::frontend
