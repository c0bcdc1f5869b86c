#include "frontend/openrpc_document.hpp"

#include "page/assets.hpp"

namespace zarn::frontend {

http::HttpResponse handle_openrpc(const IndexerProxy& /*state*/) {
    http::HttpResponse response;
    // Room for the CORS headers added on the way out.
    response.headers.reserve(3);
    response.add_header("content-type", "application/json");
    response.body = assets::openrpc_json;
    return response;
}

}  // namespace zarn::frontend
