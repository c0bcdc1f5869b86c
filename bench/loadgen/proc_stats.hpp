#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace zarn::bench {

// What the kernel reports about one process, all its threads together.
struct ProcSample {
    double cpu_seconds = 0;     // user + system time from /proc/PID/stat
    std::uint64_t rss_kib = 0;  // VmRSS from /proc/PID/status
};

// Nothing when the process is gone or its files cannot be read.
std::optional<ProcSample> sample_process(pid_t pid);

}  // namespace zarn::bench
