/*
 * Builds the preflight answer and adds the shared cross-origin headers to other responses, both
 * from the same constants so that the two agree.
 */
#include "frontend/cors.hpp"

namespace zarn::frontend {

namespace {

http::HeaderText constant(std::string_view text) { return http::HeaderText::constant(text); }

constexpr std::string_view allow_origin_name = "access-control-allow-origin";
constexpr std::string_view vary_name = "vary";
constexpr std::string_view vary_value =
    "origin, access-control-request-method, access-control-request-headers";

}  // namespace

http::HttpResponse cors_preflight() {
    http::HttpResponse response;
    // Room for the four headers added below.
    response.headers.reserve(4);
    response.add_header(constant(allow_origin_name), constant("*"));
    response.add_header(constant(vary_name), constant(vary_value));
    response.add_header(constant("access-control-allow-methods"), constant("GET,POST,OPTIONS"));
    response.add_header(constant("access-control-allow-headers"), constant("content-type,accept"));
    return response;
}

void add_cors_headers(http::HttpResponse& response) {
    // Set rather than added, because browsers reject a response with two allow-origin values;
    // repeated vary headers simply combine.
    response.set_header(constant(allow_origin_name), constant("*"));
    response.add_header(constant(vary_name), constant(vary_value));
}

}  // namespace zarn::frontend
