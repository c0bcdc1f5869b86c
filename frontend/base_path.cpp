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

std::string_view base_path_of(const boost::beast::http::fields& headers) {
    // equal_range keeps the order of arrival, so its first entry is the first header.
    auto [first, last] = headers.equal_range("x-forwarded-prefix");
    if (first == last) return {};
    auto value = first->value();
    return base_path_of_prefix(std::string_view(value.data(), value.size()));
}

void base_path_middleware(http::HttpRequest& request) {
    request.base_path = base_path_of(request.headers);
}

}  // namespace zarn::frontend
