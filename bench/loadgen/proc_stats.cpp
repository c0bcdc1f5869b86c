#include "bench/loadgen/proc_stats.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zarn::bench {

std::optional<ProcSample> sample_process(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    ProcSample sample;

    std::ifstream stat(dir + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The command name is in parentheses and may hold spaces; the fields after it are plain.
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3 of the file; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    sample.cpu_seconds =
        static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));

    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(dir + "/task", ec)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long running = 0, waiting = 0;
        if (schedstat >> running >> waiting)
            sample.run_wait_seconds += static_cast<double>(waiting) / 1e9;
    }

    std::ifstream status(dir + "/status");
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            sample.rss_kib = std::stoull(line.substr(6));
            break;
        }
    }
    return sample;
}

}  // namespace zarn::bench
