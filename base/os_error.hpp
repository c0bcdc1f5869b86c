#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zarn::base {

// The system's text for an error number followed by " (os error N)".
std::string os_error_text(int error_number);

// "<what>: <system text> (os error N) [kind: <kind>]".
Error os_error(std::string_view what, int error_number);

}  // namespace zarn::base
