#pragma once

// What ResponseReader makes of a reply's bytes, read as the transport reads them (the head, then
// the body, then the end of the connection), in a form two readings can be compared by: taken
// whole, when a plain head is read without Beast, or after its first byte alone, which leaves
// the whole reply to Beast, as when a head arrives in pieces.

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "openrpc/response_reader.hpp"

namespace zarn::openrpc::testing {

struct ReplyOutcome {
    std::string error;  // the first step that failed, and how
    std::size_t head_used = 0;
    unsigned status = 0;
    bool done_with_head = false;
    std::optional<std::uint64_t> remaining;
    std::size_t body_used = 0;
    bool done = false;
    std::string body;

    bool operator==(const ReplyOutcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ReplyOutcome& o) {
    return out << "{error '" << o.error << "' head " << o.head_used << " status " << o.status
               << " done with head " << o.done_with_head << " remaining "
               << (o.remaining ? std::to_string(*o.remaining) : "none") << " body used "
               << o.body_used << " done " << o.done << " '" << o.body << "'}";
}

inline constexpr std::uint32_t outcome_head_limit = 417'792;

inline ReplyOutcome read_reply(std::string_view bytes, bool in_pieces) {
    ReplyOutcome o;
    ResponseReader parser;
    parser.body_limit(boost::none);
    parser.header_limit(outcome_head_limit);
    boost::beast::error_code ec;
    const auto put = [&](std::string_view part) {
        return parser.put(boost::asio::buffer(part.data(), part.size()), ec);
    };
    const auto failed = [&](std::string_view step) {
        if (!ec || ec == boost::beast::http::error::need_more) return false;
        o.error = std::string(step) + ": " + ec.message();
        return true;
    };
    if (bytes.empty()) return o;
    parser.eager(false);
    if (in_pieces && bytes.size() > 1) {
        o.head_used = put(bytes.substr(0, 1));
        if (failed("head")) return o;
    }
    o.head_used += put(bytes.substr(o.head_used));
    if (failed("head")) return o;
    if (!parser.is_header_done()) {
        parser.put_eof(ec);
        o.error = "head at the end: " + ec.message();
        return o;
    }
    o.status = parser.status();
    o.done_with_head = parser.is_done();
    if (auto remaining = parser.content_length_remaining()) o.remaining = *remaining;
    if (!o.done_with_head) {
        parser.eager(true);
        const std::string_view rest = bytes.substr(o.head_used);
        if (!rest.empty()) o.body_used = put(rest);
        if (failed("body")) return o;
        if (!parser.is_done()) {
            parser.put_eof(ec);
            if (failed("body at the end")) return o;
        }
    }
    o.done = parser.is_done();
    o.body = parser.body();
    return o;
}

}  // namespace zarn::openrpc::testing
