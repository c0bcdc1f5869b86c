#pragma once

#include <cstdint>
#include <string>

namespace zarn::bench {

// A connected Unix-domain stream socket, or -1 with errno set. Blocks until the server's backlog
// has room, then leaves the descriptor non-blocking and close-on-exec.
int connect_unix(const std::string& path);

// Monotonic clock in nanoseconds.
std::uint64_t now_ns();

}  // namespace zarn::bench
