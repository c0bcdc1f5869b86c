#include "frontend/base_path.hpp"

namespace zarn::frontend {

namespace {

// URL parsers read a backslash as a slash.
bool is_slash(char c) { return c == '/' || c == '\\'; }

// Whether the page's `fetch(BASE_PATH + "/rpc")` leaves the page's origin. The URL parser drops
// tabs and leading spaces, then reads a leading "//" as the start of a host, and a ':' before any
// slash as the end of a scheme.
bool leads_elsewhere(std::string_view base) {
    const auto start = base.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    if (is_slash(base[start])) {
        const auto next = base.find_first_not_of('\t', start + 1);
        // Nothing more: the slash of "/rpc" comes next.
        return next == std::string_view::npos || is_slash(base[next]);
    }
    const auto first_slash = base.find_first_of("/\\", start);
    return base.substr(start, first_slash - start).find(':') != std::string_view::npos;
}

}  // namespace

std::string_view base_path_of_prefix(std::string_view value) {
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return {};
    }
    while (!value.empty() && value.back() == '/') value.remove_suffix(1);
    if (leads_elsewhere(value)) return {};
    return value;
}

std::string_view base_path_of(const http::Headers& headers) {
    // Only the first header counts.
    const auto value = headers.find("x-forwarded-prefix");
    return value ? base_path_of_prefix(*value) : std::string_view();
}

void base_path_middleware(http::HttpRequest& request) {
    request.base_path = base_path_of(request.headers);
}

}  // namespace zarn::frontend
