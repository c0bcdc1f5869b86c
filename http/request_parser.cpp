#include "http/request_parser.hpp"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>
#include <functional>

#include "base/fast_paths.hpp"

namespace zarn::http {

namespace beast_http = boost::beast::http;

namespace {

bool is_ows(char c) { return c == ' ' || c == '\t'; }

bool is_hex_digit(char c) {
    const char lower = static_cast<char>(c | 0x20);
    return (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'f');
}

}  // namespace

RequestParser::RequestParser(HttpRequest& request) : request_(request) {
    header_limit(static_cast<std::uint32_t>(max_request_head_bytes));
    // The body limit is the route's, known only once the head is read; until then a declared
    // length of any size must not fail the head.
    body_limit(boost::none);
}

void RequestParser::collect_body(std::size_t limit) {
    collect_ = true;
    body_limit(limit);
    // What Beast reserves once the body begins; the caller has checked the length against the
    // limit.
    if (simple_head_) request_.body.reserve(static_cast<std::size_t>(simple_body_left_));
}

void RequestParser::discard_body() {
    collect_ = false;
    body_limit(boost::none);
}

std::size_t RequestParser::put_head(std::string_view bytes, error_code& ec) {
    ec = {};
    if (base::fast_paths && !got_some()) {
        if (const std::size_t used = read_simple_request_head(bytes, request_, simple_framing_)) {
            simple_head_ = true;
            simple_body_left_ = simple_framing_.content_length.value_or(0);
            head_bytes_ = used;
            return used;
        }
    }
    const std::size_t used = put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    // Whole lines only: a field is taken once the byte after it shows it is not folded.
    if (has_obs_fold(bytes.substr(0, used))) {
        ec = beast_http::error::bad_value;
        return used;
    }
    // Beast takes the head a line at a time and keeps only what it has not taken, so the
    // head's size is counted here, over all of its lines.
    head_bytes_ += used;
    if (ec != beast_http::error::need_more) {
        if (!ec && head_bytes_ > max_request_head_bytes) ec = beast_http::error::header_limit;
        return used;
    }
    // Whatever is left is part of the head, which has not ended yet.
    if (head_bytes_ + (bytes.size() - used) > max_request_head_bytes) {
        ec = beast_http::error::header_limit;
    }
    return used;
}

std::size_t RequestParser::put_body(std::string_view bytes, error_code& ec) {
    ec = {};
    if (simple_head_) {
        // The body of a simple head is its Content-Length, as Beast reads it.
        const auto used =
            static_cast<std::size_t>(std::min<std::uint64_t>(simple_body_left_, bytes.size()));
        if (collect_) request_.body.append(bytes.data(), used);
        simple_body_left_ -= used;
        return used;
    }
    body_bytes_ = bytes;
    const std::size_t used = put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    body_bytes_ = {};
    if ((ec && ec != beast_http::error::need_more) || is_done()) return used;
    // Beast takes chunk data as it comes, so what it leaves is a line it waits to see end: a
    // chunk-size line (after the line end of the chunk before), or the last chunk's line
    // followed by the trailer section, which ends only at an empty line.
    std::string_view left = bytes.substr(used);
    if (left.starts_with("\r\n")) left.remove_prefix(2);
    const std::size_t line_end = left.find('\n');
    const std::size_t line = line_end == std::string_view::npos ? left.size() : line_end;
    if (line > max_chunk_line_bytes + 1) {
        ec = beast_http::error::bad_chunk_extension;
    } else if (line_end != std::string_view::npos &&
               head_bytes_ + (left.size() - line_end - 1) > max_request_head_bytes) {
        ec = beast_http::error::header_limit;
    }
    return used;
}

bool RequestParser::has_obs_fold(std::string_view head) {
    // A field line that begins with white space continues the one before it. The request line is
    // never continued this way, since Beast refuses a field name that begins with white space.
    for (std::size_t at = head.find('\n'); at != std::string_view::npos && at + 1 < head.size();
         at = head.find('\n', at + 1)) {
        if (is_ows(head[at + 1])) return true;
    }
    return false;
}

void RequestParser::on_request_impl(beast_http::verb method, string_view method_text,
                                    string_view target, int version, error_code& ec) {
    if (version != 10 && version != 11) {
        ec = beast_http::error::bad_version;
        return;
    }
    if (target.size() > max_request_target_bytes) {
        refusal_ = Refusal::target_too_long;
        ec = beast_http::error::bad_target;
        return;
    }
    request_.method = method;
    request_.method_text.assign(method_text.data(), method_text.size());
    request_.target.assign(target.data(), target.size());
    request_.version = static_cast<unsigned>(version);
}

void RequestParser::on_field_impl(beast_http::field name, string_view name_text, string_view value,
                                  error_code& ec) {
    // Trailer fields: Beast has already checked them; they never join the head, but count with it.
    if (is_header_done()) {
        head_bytes_ += name_text.size() + value.size() + 4;
        if (head_bytes_ > max_request_head_bytes) ec = beast_http::error::header_limit;
        return;
    }
    if (request_.headers.fields().size() == max_request_fields) {
        ec = beast_http::error::header_limit;
        return;
    }
    if (name == beast_http::field::content_length) {
        content_length_seen_ = true;
    } else if (name == beast_http::field::transfer_encoding) {
        check_transfer_encoding(value, ec);
        if (ec) return;
    }
    if (content_length_seen_ && transfer_encoding_seen_) {
        ec = beast_http::error::bad_transfer_encoding;
        return;
    }
    request_.headers.insert(name, name_text, value);
}

// The one transfer coding the layer can undo is chunked, and it must be the only one: a request
// whose codings are unknown, repeated or not ended by chunked has no length that every reader
// agrees on.
void RequestParser::check_transfer_encoding(string_view value, error_code& ec) {
    std::string_view rest(value.data(), value.size());
    for (;;) {
        const auto comma = rest.find(',');
        const std::string_view coding = trim_ows(rest.substr(0, comma));
        if (transfer_encoding_seen_ || !boost::beast::iequals(coding, "chunked")) {
            ec = beast_http::error::bad_transfer_encoding;
            return;
        }
        transfer_encoding_seen_ = true;
        if (comma == std::string_view::npos) return;
        rest.remove_prefix(comma + 1);
    }
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) {
    // Only a length within the route's limit reaches here.
    if (collect_ && length) request_.body.reserve(static_cast<std::size_t>(*length));
}

std::size_t RequestParser::on_body_impl(string_view part, error_code&) {
    if (collect_) request_.body.append(part.data(), part.size());
    return part.size();
}

// A whole line reaches here however long it is; one still arriving is bounded by put_body. Beast
// gives only the size's value, which leading zeros leave short of its digits: they are the hex
// digits right before the extensions, in the bytes put_body was given.
void RequestParser::on_chunk_header_impl(std::uint64_t, string_view extensions, error_code& ec) {
    const char* const start = body_bytes_.data();
    const char* at = extensions.data();
    std::size_t digits = 1;  // one at least, were the line not in what put_body was given
    const std::less_equal<const char*> at_or_before;
    if (at_or_before(start, at) && at_or_before(at, start + body_bytes_.size())) {
        for (digits = 0; at != start && is_hex_digit(at[-1]); --at) ++digits;
    }
    if (digits + extensions.size() > max_chunk_line_bytes) {
        ec = beast_http::error::bad_chunk_extension;
    }
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view part, error_code&) {
    if (collect_) request_.body.append(part.data(), part.size());
    return part.size();
}

}  // namespace zarn::http
