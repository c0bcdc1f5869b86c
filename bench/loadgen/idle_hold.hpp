#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

#include "bench/loadgen/load_run.hpp"

namespace zarn::bench {

// Many keep-alive connections, each left idle after one good exchange, to see what a server
// spends on a connection that waits.
struct IdlePlan {
    Target target;
    unsigned connections = 10'000;
    double settle_seconds = 1.0;  // pause before each RSS sample
    pid_t watch = 0;              // the server process whose RSS is sampled
};

struct IdleReport {
    std::uint64_t held = 0;  // connections idle after a good exchange
    std::uint64_t errors = 0;
    std::map<std::string, std::uint64_t> error_kinds;
    std::uint64_t rss_before_kib = 0;  // after one warm-up exchange, before the idle ones
    std::uint64_t rss_after_kib = 0;   // with all of them held
    std::uint64_t probe_new_ns = 0;    // one exchange on a new connection, all others idle
    std::uint64_t probe_idle_ns = 0;   // the next exchange on one of the idle connections

    // RSS growth per held connection, in bytes.
    double bytes_per_connection() const;
};

IdleReport hold_idle(const IdlePlan& plan);

}  // namespace zarn::bench
