/*
 * Copies the compiled-in document into a new 200 response for each call.
 */
#include "frontend/openrpc_document.hpp"

#include "page/assets.hpp"

namespace zarn::frontend {

http::HttpResponse handle_openrpc(const IndexerProxy& /*state*/) {
    return http::typed_response(200, "application/json", std::string(assets::openrpc_json));
}

}  // namespace zarn::frontend
