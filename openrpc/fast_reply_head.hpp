#pragma once

#include <boost/optional/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zarn::openrpc {

struct SimpleReplyHead {
    unsigned status = 0;
    boost::optional<std::uint64_t> content_length;  // none: the body ends with the connection
};

// Reads the most common reply head without Beast's parser: whole at the start of `bytes`, no
// larger than `limit`, with the status line `HTTP/1.1 3DIGIT SP reason` of a status that has a
// body (200 to 599 but 204 and 304) and simple field lines (base/simple_head.hpp). Returns the
// head's size, or 0 for any other head, which is Beast's to read or refuse.
std::size_t read_simple_reply_head(std::string_view bytes, std::size_t limit,
                                   SimpleReplyHead& head);

}  // namespace zarn::openrpc
