#pragma once

#include <string_view>

namespace zarn::openrpc {

// The standard reason phrase of an HTTP status code, or "<unknown status code>".
std::string_view status_reason(unsigned status);

}  // namespace zarn::openrpc
