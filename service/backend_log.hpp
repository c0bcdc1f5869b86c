#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "frontend/backend_state.hpp"

namespace zarn::service {

// Longest part of a failure's text a log line carries; a backend's error page may be megabytes.
inline constexpr std::size_t backend_detail_limit = 1024;

// The message of a change of the backend at `socket_path`:
//   Backend unavailable at "<path>": <detail>
//   Backend available again at "<path>"
// The path is quoted as in the listening line; the detail is escaped to one line and cut at
// backend_detail_limit bytes.
std::string backend_change_message(std::string_view socket_path, bool up, std::string_view detail);

// A report logging each change: WARN when the backend goes, INFO when it is back.
frontend::BackendState::Report backend_change_logger(const std::string& socket_path);

}  // namespace zarn::service
