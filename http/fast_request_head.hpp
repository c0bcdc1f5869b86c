#pragma once

#include <boost/beast/http/field.hpp>
#include <boost/optional/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/message.hpp"

namespace zarn::http {

// What the head read by read_simple_request_head says about its body and its connection.
struct SimpleRequestFraming {
    boost::optional<std::uint64_t> content_length;  // none: no body
    bool keep_alive = true;
};

// Reads the most common request head without Beast's parser: whole at the start of `bytes`, no
// larger than max_request_head_bytes, with the request line `token SP origin-form SP
// HTTP/1.1|HTTP/1.0`, a target no longer than max_request_target_bytes and simple field lines
// (base/simple_head.hpp). Fills `request` as RequestParser does and returns the head's size. Any
// other head, whether Beast would take it or refuse it, gives 0 and leaves `request` as it was.
std::size_t read_simple_request_head(std::string_view bytes, HttpRequest& request,
                                     SimpleRequestFraming& framing);

// The field Beast's string_to_field gives for `name`, a token: common names are told apart
// without its lookup.
boost::beast::http::field field_of(std::string_view name);

}  // namespace zarn::http
