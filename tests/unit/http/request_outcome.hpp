#pragma once

// What RequestParser makes of a request's bytes, head and body, in a form two readings can be
// compared by: taken whole, when a plain head is read without Beast, or after its first byte
// alone, which leaves the whole head to Beast, as when a head arrives in pieces.

#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "http/request_parser.hpp"

namespace zarn::http::testing {

struct RequestOutcome {
    std::string error;  // of the head
    std::size_t used = 0;
    int refusal = 0;
    int method = 0;
    std::string method_text;
    std::string target;
    unsigned version = 0;
    std::vector<std::tuple<int, std::string, std::string>> headers;
    bool done = false;
    bool keep_alive = false;
    bool chunked = false;
    std::optional<std::uint64_t> content_length;
    // The body, read as the layer reads one it collects, from what follows the head.
    std::string body_error;
    std::size_t body_used = 0;
    bool body_done = false;
    std::string body;

    bool operator==(const RequestOutcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const RequestOutcome& o) {
    out << "{error '" << o.error << "' used " << o.used << " refusal " << o.refusal << " method "
        << o.method << " '" << o.method_text << "' target '" << o.target << "' version "
        << o.version << " headers [";
    for (const auto& [name, text, value] : o.headers)
        out << name << " '" << text << "': '" << value << "', ";
    out << "] done " << o.done << " keep-alive " << o.keep_alive << " chunked " << o.chunked
        << " length " << (o.content_length ? std::to_string(*o.content_length) : "none")
        << " body error '" << o.body_error << "' used " << o.body_used << " done " << o.body_done
        << " '" << o.body << "'}";
    return out;
}

inline constexpr std::size_t outcome_body_limit = 1 << 16;

inline RequestOutcome read_request(std::string_view bytes, bool in_pieces) {
    RequestOutcome o;
    HttpRequest request;
    RequestParser parser(request);
    boost::beast::error_code ec;
    if (in_pieces && bytes.size() > 1) {
        o.used = parser.put_head(bytes.substr(0, 1), ec);
        if (ec != boost::beast::http::error::need_more) {
            o.error = ec.message();
            o.refusal = static_cast<int>(parser.refusal());
            return o;
        }
    }
    o.used += parser.put_head(bytes.substr(o.used), ec);
    o.error = ec.message();
    o.refusal = static_cast<int>(parser.refusal());
    if (ec) return o;
    o.method = static_cast<int>(request.method);
    o.method_text = request.method_text;
    o.target = request.target;
    o.version = request.version;
    for (const auto& f : request.headers.fields())
        o.headers.emplace_back(static_cast<int>(f.name), f.name_text, f.value);
    o.done = parser.is_done();
    o.keep_alive = parser.keep_alive();
    o.chunked = parser.chunked();
    if (auto length = parser.content_length()) o.content_length = *length;
    if (o.done || (o.content_length && *o.content_length > outcome_body_limit)) return o;
    parser.collect_body(outcome_body_limit);
    parser.eager(true);
    o.body_used = parser.put_body(bytes.substr(o.used), ec);
    o.body_error = ec.message();
    o.body_done = parser.is_done();
    o.body = request.body;
    return o;
}

}  // namespace zarn::http::testing
