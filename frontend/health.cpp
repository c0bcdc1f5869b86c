#include "frontend/health.hpp"

namespace zarn::frontend {

http::HttpResponse health() {
    http::HttpResponse response;
    // Room for the CORS headers added on the way out.
    response.headers.reserve(3);
    response.add_header("content-type", "application/json");
    response.body = R"({"status":"ok"})";
    return response;
}

}  // namespace zarn::frontend
