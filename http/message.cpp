#include "http/message.hpp"

#include <boost/beast/core/string.hpp>

namespace zarn::http {

std::string_view HttpRequest::path() const {
    std::string_view t = target;
    auto q = t.find('?');
    if (q != std::string_view::npos) t = t.substr(0, q);
    if (t.empty()) return "/";
    return t;
}

void HttpResponse::set_header(std::string_view name, std::string value) {
    bool replaced = false;
    for (auto it = headers.begin(); it != headers.end();) {
        if (boost::beast::iequals(it->first, name)) {
            if (!replaced) {
                it->second = std::move(value);
                replaced = true;
                ++it;
            } else {
                it = headers.erase(it);
            }
        } else {
            ++it;
        }
    }
    if (!replaced) headers.emplace_back(std::string(name), std::move(value));
}

void HttpResponse::add_header(std::string_view name, std::string value) {
    headers.emplace_back(std::string(name), std::move(value));
}

const std::string* HttpResponse::find_header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (boost::beast::iequals(n, name)) return &v;
    return nullptr;
}

}  // namespace zarn::http
