#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/result.hpp"
#include "service/runtime.hpp"

namespace zarn::service {

// Prepares the UI socket, serves connections until SIGINT or SIGTERM, then
// removes the socket file. Runs on the main context of `runtime`; connection
// tasks and the signal watcher run on its workers. The signal watches are kept
// by the runtime until the process exits.
boost::asio::awaitable<Result<Unit, base::Error>> run_serve(std::optional<std::string> bind,
                                                            Runtime& runtime);

}  // namespace zarn::service
