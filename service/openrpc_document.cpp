#include "service/openrpc_document.hpp"

#include "service/page/assets.hpp"

namespace zarn::service {

HttpResponse handle_openrpc(const IndexerProxy& /*state*/) {
    HttpResponse response;
    // Room for the CORS headers added on the way out.
    response.headers.reserve(3);
    response.add_header("content-type", "application/json");
    response.body = assets::openrpc_json;
    return response;
}

}  // namespace zarn::service
