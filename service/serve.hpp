#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "json/result.hpp"
#include "service/os_error.hpp"
#include "service/runtime.hpp"

namespace zarn::service {

// Prepares the UI socket, serves connections until SIGINT or SIGTERM, then
// removes the socket file. Runs on the main context of `runtime`; connection
// tasks and the signal watcher run on its workers. The signal watches are kept
// by the runtime until the process exits.
boost::asio::awaitable<Result<Unit, ServeError>> run_serve(std::optional<std::string> bind,
                                                           Runtime& runtime);

// Creates `dir` and its missing ancestors with mode 0777 less the umask.
Result<Unit, ServeError> create_directories(const std::string& dir);

// The parent of a socket path: the path minus its last component, or empty
// when there is none (a bare file name, or the root).
std::string parent_directory(const std::string& path);

}  // namespace zarn::service
