#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bench/loadgen/histogram.hpp"
#include "bench/loadgen/proc_stats.hpp"

namespace zarn::bench {

// What every connection sends and what counts as a good answer.
struct Target {
    std::string socket_path;
    std::string request;  // the whole request, head and body, sent as it stands
    std::string expect;   // a good answer has status 200 and a body holding this text
};

// A closed loop: every connection sends a request, reads the whole answer, sends the next.
struct LoadPlan {
    Target target;
    unsigned connections = 16;
    unsigned threads = 1;  // connections are spread over this many threads, each with its own epoll
    double warmup_seconds = 1;
    double duration_seconds = 5;
    // When not 0: no warm-up; exactly this many requests are sent in all, every answer counts,
    // and the run ends when all are answered (or, at the latest, after `duration_seconds`, when
    // the requests still unanswered count as errors).
    std::uint64_t max_requests = 0;
    // Sampled when the measured window opens and when it closes.
    std::vector<pid_t> watch;
};

struct WatchedUsage {
    pid_t pid = 0;
    bool sampled = false;
    double cpu_seconds = 0;       // spent during the window
    double run_wait_seconds = 0;  // waited for a processor during the window
    std::uint64_t rss_kib = 0;    // at the end of the window
};

struct LoadReport {
    std::uint64_t ok = 0;      // good answers completed in the window
    std::uint64_t errors = 0;  // failures of any kind at any time, warm-up included
    std::map<std::string, std::uint64_t> error_kinds;  // a description of each kind, with counts
    double window_seconds = 0;
    std::uint64_t bytes_sent = 0;      // of the counted exchanges: requests as sent
    std::uint64_t bytes_received = 0;  // of the counted exchanges: responses as received
    Histogram latency;                 // of the counted exchanges, request start to last byte
    std::vector<WatchedUsage> usage;

    double requests_per_second() const;
    double megabytes_per_second() const;  // both directions, 10^6 bytes
};

LoadReport run_load(const LoadPlan& plan);

}  // namespace zarn::bench
