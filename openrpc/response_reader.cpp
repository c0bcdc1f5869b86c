/*
 * Decodes one HTTP reply from the bytes its caller feeds in, by a short way for a plain head and
 * by Beast's parser otherwise. Once a head sets plain_, later calls stay off Beast, whose parser
 * never saw that head. put returns the bytes it took, and the caller keeps the rest.
 */
#include "openrpc/response_reader.hpp"

#include <algorithm>
#include <boost/beast/http/error.hpp>

#include "openrpc/plain_reply_head.hpp"

namespace zarn::openrpc {

std::size_t ResponseReader::put(boost::asio::const_buffer bytes, error_code& ec) {
    const auto* data = static_cast<const char*>(bytes.data());
    std::size_t size = bytes.size();
    if (!got_some()) {
        PlainReplyHead head;
        if (const std::size_t used = read_plain_reply_head({data, size}, head_limit_, head)) {
            ec = {};
            plain_ = true;
            status_ = head.status;
            plain_length_ = head.content_length;
            plain_left_ = head.content_length.value_or(0);
            // Beast goes on into the body only when it has bytes of it.
            if (is_done() || !basic_parser::eager() || used == size) return used;
            return used + put_plain_body(data + used, size - used);
        }
    }
    if (plain_) {
        ec = {};
        return put_plain_body(data, size);
    }
    return basic_parser::put(bytes, ec);
}

std::size_t ResponseReader::put_plain_body(const char* bytes, std::size_t size) {
    // Room is reserved at the first body bytes, not at the head, because the exchange swaps its
    // own string into body() between the two.
    if (!plain_body_begun_) {
        plain_body_begun_ = true;
        begin_body(plain_length_);
    }
    if (!plain_length_) {
        body_.append(bytes, size);
        return size;
    }
    // With 10 bytes left and 14 offered, 10 are taken and 4 stay with the caller.
    const auto used = static_cast<std::size_t>(std::min<std::uint64_t>(plain_left_, size));
    body_.append(bytes, used);
    plain_left_ -= used;
    return used;
}

void ResponseReader::put_eof(error_code& ec) {
    if (!plain_) return basic_parser::put_eof(ec);
    ec = {};
    if (!plain_length_) {
        // Without a length, only the close ends the body.
        plain_ended_ = true;
    } else if (plain_left_ != 0) {
        ec = boost::beast::http::error::partial_message;
    }
}

boost::optional<std::uint64_t> ResponseReader::content_length_remaining() const {
    if (!plain_) return basic_parser::content_length_remaining();
    if (!plain_length_) return boost::none;
    return plain_left_;
}

}  // namespace zarn::openrpc
