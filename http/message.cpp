#include "http/message.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <optional>
#include <utility>

namespace zarn::http {

namespace {

// What follows "scheme://" when `target` is in absolute form with a scheme this layer serves.
std::optional<std::string_view> after_scheme(std::string_view target) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.size() >= scheme.size() &&
            boost::beast::iequals(target.substr(0, scheme.size()), scheme)) {
            return target.substr(scheme.size());
        }
    }
    return std::nullopt;
}

}  // namespace

void Headers::insert(std::string_view name, std::string_view value) {
    insert(boost::beast::http::string_to_field(name), name, value);
}

void Headers::insert(boost::beast::http::field name, std::string_view name_text,
                     std::string_view value) {
    fields_.push_back({name, std::string(name_text), std::string(value)});
}

const std::string* Headers::find(std::string_view name) const {
    for (const auto& f : fields_)
        if (boost::beast::iequals(f.name_text, name)) return &f.value;
    return nullptr;
}

const std::string* Headers::find(boost::beast::http::field name) const {
    for (const auto& f : fields_)
        if (f.name == name) return &f.value;
    return nullptr;
}

std::string_view Headers::operator[](boost::beast::http::field name) const {
    const std::string* value = find(name);
    return value ? std::string_view(*value) : std::string_view();
}

std::string_view HttpRequest::path() const {
    std::string_view t = target;
    if (auto rest = after_scheme(t)) {
        // The authority ends at the path, the query or the end.
        t = rest->substr(std::min(rest->find_first_of("/?"), rest->size()));
    }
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

HttpResponse text_response(unsigned status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("content-type", "text/plain; charset=utf-8");
    response.body = std::move(body);
    return response;
}

}  // namespace zarn::http
