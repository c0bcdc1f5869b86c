#pragma once

#include <string>
#include <string_view>

namespace zarn::service {

// A failure of start-up or accepting, described for the "Error: " line.
struct ServeError {
    std::string description;
};

// The system's text for an error number followed by " (os error N)".
std::string os_error_text(int error_number);

// "<what>: <system text> (os error N) [kind: <kind>]".
ServeError os_error(std::string_view what, int error_number);

}  // namespace zarn::service
