#pragma once

#include <string>
#include <string_view>

namespace zarn::base {

// A failure that describes itself: what start-up or accepting met, for the "Error: " line.
struct Error {
    std::string description;
};

// The system's text for an error number followed by " (os error N)".
std::string os_error_text(int error_number);

// "<what>: <system text> (os error N) [kind: <kind>]".
Error os_error(std::string_view what, int error_number);

}  // namespace zarn::base
