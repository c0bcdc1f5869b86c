#pragma once

#include "service/http_message.hpp"
#include "service/indexer_proxy.hpp"

namespace zarn::service {

// GET "/openrpc.json": the compiled-in OpenRPC 1.2.6 document of the backend's
// API, the same whether the backend runs or not. Takes the shared state like
// every proxy route but needs nothing from it, nor from the request.
HttpResponse handle_openrpc(const IndexerProxy& state);

}  // namespace zarn::service
