#include "frontend/base_path.hpp"

namespace zarn::frontend {

std::string_view base_path_of_prefix(std::string_view value) {
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return {};
    }
    while (!value.empty() && value.back() == '/') value.remove_suffix(1);
    return value;
}

std::string_view base_path_of(const http::Headers& headers) {
    // Only the first header counts.
    const std::string* value = headers.find("x-forwarded-prefix");
    return value ? base_path_of_prefix(*value) : std::string_view();
}

void base_path_middleware(http::HttpRequest& request) {
    request.base_path = base_path_of(request.headers);
}

}  // namespace zarn::frontend
