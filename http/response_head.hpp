#pragma once

#include <string>

#include "http/message.hpp"

namespace zarn::http {

// The head of `response` as it goes on the wire: the status line, the response's own headers,
// content-length (of the GET body, for HEAD too), date, and the connection header that
// `keep_alive` and the request's version call for.
std::string response_head(const HttpResponse& response, bool keep_alive, unsigned request_version);
// The same, written into `out` (emptied first), so that its storage can be reused.
void write_response_head(const HttpResponse& response, bool keep_alive, unsigned request_version,
                         std::string& out);

// The layer's own answer to a request it cannot accept; the connection closes after it.
std::string refusal_head(unsigned status);

}  // namespace zarn::http
