#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn::bench {

// An HTTP/1.1 request as the load generator sends it: the request line, "Host: localhost", the
// given header lines, a Content-Length (with "Content-Type: application/json" unless a header
// names another type) when there is a body, then the body.
std::string build_request(std::string_view method, std::string_view target,
                          const std::vector<std::string>& headers, std::string_view body);

}  // namespace zarn::bench
