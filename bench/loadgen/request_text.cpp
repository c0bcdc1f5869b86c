/*
 * Puts one HTTP/1.1 request together in a single string, watching the caller's header lines as
 * they are copied to learn whether a content type must still be added.
 */
#include "bench/loadgen/request_text.hpp"

#include <cctype>

namespace zarn::bench {

namespace {

bool names_content_type(std::string_view line) {
    constexpr std::string_view name = "content-type:";
    if (line.size() < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
    }
    return true;
}

}  // namespace

std::string build_request(std::string_view method, std::string_view target,
                          const std::vector<std::string>& headers, std::string_view body) {
    std::string out;
    out.reserve(128 + body.size());
    out += method;
    out += ' ';
    out += target;
    out += " HTTP/1.1\r\nHost: localhost\r\n";
    bool typed = false;
    for (const auto& h : headers) {
        out += h;
        out += "\r\n";
        typed |= names_content_type(h);
    }
    // POST and PUT get a length even when the body is empty, so "Content-Length: 0" tells the
    // server not to wait for one. A GET without a body gets neither header.
    if (!body.empty() || method == "POST" || method == "PUT") {
        if (!typed) out += "Content-Type: application/json\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    out += "\r\n";
    out += body;
    return out;
}

}  // namespace zarn::bench
