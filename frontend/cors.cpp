#include "frontend/cors.hpp"

namespace zarn::frontend {

namespace {

constexpr std::string_view allow_origin_name = "access-control-allow-origin";
constexpr std::string_view vary_name = "vary";
constexpr std::string_view vary_value =
    "origin, access-control-request-method, access-control-request-headers";

}  // namespace

http::HttpResponse cors_preflight() {
    http::HttpResponse response;
    response.headers.reserve(4);
    response.add_header(allow_origin_name, "*");
    response.add_header(vary_name, std::string(vary_value));
    response.add_header("access-control-allow-methods", "GET,POST,OPTIONS");
    response.add_header("access-control-allow-headers", "content-type,accept");
    return response;
}

void add_cors_headers(http::HttpResponse& response) {
    response.set_header(allow_origin_name, "*");
    response.add_header(vary_name, std::string(vary_value));
}

}  // namespace zarn::frontend
