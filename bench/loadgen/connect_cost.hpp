#pragma once

#include <cstdint>
#include <string>

namespace zarn::bench {

// What it costs one process to open a connection to a listening Unix socket and close it at once
// without a byte either way: the probe every proxied request makes before its exchange.
struct ConnectCost {
    std::uint64_t connects = 0;
    std::uint64_t failures = 0;  // connects refused for a reason other than a full backlog
    double seconds = 0;          // wall time of the loop
    double cpu_seconds = 0;      // this thread's user + system time in the loop
};

ConnectCost measure_connect_cost(const std::string& socket_path, double duration_seconds);

}  // namespace zarn::bench
