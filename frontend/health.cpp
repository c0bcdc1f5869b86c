/*
 * Builds the fixed answer afresh on each call, without suspending.
 */
#include "frontend/health.hpp"

namespace zarn::frontend {

http::HttpResponse health() {
    return http::typed_response(200, "application/json", R"({"status":"ok"})");
}

}  // namespace zarn::frontend
