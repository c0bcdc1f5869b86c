/*
 * Gathers one reply's status and body through one of two readers. While neither has started, put
 * offers the bytes to read_simple_reply_head; if it takes the head, simple_head_ stays set and the
 * simple_* fields drive the rest, otherwise Beast's parser does. Both readers append to the same
 * body_.
 */
#include "openrpc/response_reader.hpp"

#include <algorithm>
#include <boost/beast/http/error.hpp>

#include "base/fast_paths.hpp"
#include "openrpc/fast_reply_head.hpp"

namespace zarn::openrpc {

std::size_t ResponseReader::put(boost::asio::const_buffer bytes, error_code& ec) {
    const auto* data = static_cast<const char*>(bytes.data());
    std::size_t size = bytes.size();
    if (base::fast_paths && !got_some()) {
        SimpleReplyHead head;
        if (const std::size_t used = read_simple_reply_head({data, size}, head_limit_, head)) {
            ec = {};
            simple_head_ = true;
            status_ = head.status;
            simple_length_ = head.content_length;
            // Zero here also stands for no declared length, so simple_length_ must be checked
            // before this count is trusted.
            simple_left_ = head.content_length.value_or(0);
            // Beast goes on into the body only when it has bytes of it.
            if (is_done() || !basic_parser::eager() || used == size) return used;
            return used + put_simple_body(data + used, size - used);
        }
    }
    if (simple_head_) {
        ec = {};
        return put_simple_body(data, size);
    }
    return basic_parser::put(bytes, ec);
}

std::size_t ResponseReader::put_simple_body(const char* bytes, std::size_t size) {
    if (!simple_body_begun_) {
        simple_body_begun_ = true;
        begin_body(simple_length_);
    }
    if (!simple_length_) {
        body_.append(bytes, size);
        return size;
    }
    // Stops at the declared length: with 10 left and 16 bytes given, 10 are appended and returned
    // as used, and 6 stay with the caller.
    const auto used = static_cast<std::size_t>(std::min<std::uint64_t>(simple_left_, size));
    body_.append(bytes, used);
    simple_left_ -= used;
    return used;
}

void ResponseReader::put_eof(error_code& ec) {
    if (!simple_head_) return basic_parser::put_eof(ec);
    ec = {};
    // Without a length, only the end of the stream completes the body; with one, an end before the
    // count reaches zero is an error.
    if (!simple_length_) {
        simple_ended_ = true;
    } else if (simple_left_ != 0) {
        ec = boost::beast::http::error::partial_message;
    }
}

boost::optional<std::uint64_t> ResponseReader::content_length_remaining() const {
    if (!simple_head_) return basic_parser::content_length_remaining();
    // None means the length is unknown, not that nothing is left.
    if (!simple_length_) return boost::none;
    return simple_left_;
}

}  // namespace zarn::openrpc
