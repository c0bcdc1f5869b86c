#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace zarn::bench {

// What the kernel reports about one process, all its threads together.
struct ProcSample {
    double cpu_seconds = 0;     // user + system time from /proc/PID/stat
    std::uint64_t rss_kib = 0;  // VmRSS from /proc/PID/status
    // Time its threads were ready to run but waited for a processor (/proc/PID/task/*/schedstat):
    // a server that waits while it has work does not have its processors to itself.
    double run_wait_seconds = 0;
};

// Nothing when the process is gone or its files cannot be read.
std::optional<ProcSample> sample_process(pid_t pid);

}  // namespace zarn::bench
