#pragma once

#include <string_view>

#include "http/message.hpp"

// The BasePath: the URL prefix a reverse proxy mounted the front end under, as
// it reports it in `x-forwarded-prefix`. Only the admin page uses it; routes are
// matched on the path as received.
namespace zarn::frontend {

// The BasePath for one `x-forwarded-prefix` value: empty when any byte is
// neither tab nor 0x20..0x7E, else the value without its trailing "/" (nothing
// else changes), unless that would point the page's requests at another host:
// empty too when, tabs and leading spaces dropped, it begins with two slashes
// or backslashes (or is one alone, before the page's "/rpc"), or holds a ':'
// before its first slash or backslash (a scheme). Points into `value`.
std::string_view base_path_of_prefix(std::string_view value);

// The BasePath of a request: from the first `x-forwarded-prefix` header, empty
// when there is none. Points into `headers`.
std::string_view base_path_of(const http::Headers& headers);

// Runs before every handler: stores the request's BasePath in `request.base_path`,
// replacing an earlier one.
void base_path_middleware(http::HttpRequest& request);

}  // namespace zarn::frontend
