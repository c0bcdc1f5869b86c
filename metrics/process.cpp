/*
 * Builds the process's metric families from what Linux reports about the process at the moment of
 * the call. process_families reads /proc/self/stat first, adds the boot time from /proc/stat to
 * turn a tick count into a wall-clock start, then counts the entries of /proc/self/fd and asks for
 * the descriptor limit. The readers return an empty optional on failure, so one unreadable source
 * drops its own figures and leaves the others. Nothing is kept between calls.
 */
#include "metrics/process.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "metrics/exposition.hpp"

namespace zarn::metrics {

namespace {

using prometheus::MetricType;

// strtod gives 0 for text that does not begin with a number, so a malformed field becomes 0 and
// not an error.
double to_number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// The fields of /proc/self/stat that the figures need.
struct Stat {
    // A line that ends early leaves the later fields at these zeros; read_stat still returns the
    // struct.
    double user_ticks = 0, system_ticks = 0, threads = 0, start_ticks = 0, virtual_bytes = 0,
           resident_pages = 0;
};

std::optional<Stat> read_stat() {
    std::ifstream file("/proc/self/stat");
    std::string text;
    if (!std::getline(file, text)) return std::nullopt;
    // The command name (field 2) is in parentheses and may hold spaces: count from after it.
    const auto close = text.rfind(')');
    // The last parenthesis is the one searched for, because the name may hold some itself: in `42
    // (a) b) S 1` the fields resume at `S`, which is field 3.
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    Stat stat;
    // Field 3 is the first after the name.
    for (int number = 3; rest >> field && number <= 24; ++number) {
        switch (number) {
            case 14:
                stat.user_ticks = to_number(field);
                break;
            case 15:
                stat.system_ticks = to_number(field);
                break;
            case 20:
                stat.threads = to_number(field);
                break;
            case 22:
                stat.start_ticks = to_number(field);
                break;
            case 23:
                stat.virtual_bytes = to_number(field);
                break;
            case 24:
                stat.resident_pages = to_number(field);
                break;
            default:
                break;
        }
    }
    // Times are still in clock ticks and resident memory in pages here; process_families converts
    // both.
    return stat;
}

// When the system booted, in seconds since the epoch.
std::optional<double> boot_time() {
    std::ifstream file("/proc/stat");
    std::string line;
    while (std::getline(file, line)) {
        // The prefix is six characters with its space, so `btime 1000` yields 1000.
        if (line.starts_with("btime ")) return to_number(line.substr(6));
    }
    return std::nullopt;
}

std::optional<double> open_descriptors() {
    std::error_code ec;
    double count = 0;
    // A failed open makes the iterator equal to the end and a failed increment sets `ec`; both end
    // the loop, and the check after it discards the partial count.
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++count;
    if (ec) return std::nullopt;
    return count - 1;  // less the one this count holds open
}

void add(std::vector<prometheus::MetricFamily>& families, const char* name, const char* help,
         MetricType type, double value) {
    families.push_back(family(name, help, type));
    add_sample(families.back(), value);
}

}  // namespace

std::vector<prometheus::MetricFamily> process_families() {
    std::vector<prometheus::MetricFamily> families;
    // sysconf returns -1 when it fails, and the test below then skips the figures taken from the
    // stat line, so nothing is divided by it.
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    if (auto stat = read_stat(); stat && ticks > 0) {
        add(families, "process_cpu_seconds_total", "User and system CPU time spent in seconds.",
            MetricType::Counter, (stat->user_ticks + stat->system_ticks) / ticks);
        add(families, "process_resident_memory_bytes", "Resident memory size in bytes.",
            MetricType::Gauge, stat->resident_pages * static_cast<double>(::sysconf(_SC_PAGESIZE)));
        add(families, "process_virtual_memory_bytes", "Virtual memory size in bytes.",
            MetricType::Gauge, stat->virtual_bytes);
        add(families, "process_threads", "Number of OS threads in the process.", MetricType::Gauge,
            stat->threads);
        if (auto boot = boot_time()) {
            // Start ticks count from boot: booted at 1000, with 250 ticks at 100 a second, gives
            // 1002.5.
            add(families, "process_start_time_seconds",
                "Start time of the process since unix epoch in seconds.", MetricType::Gauge,
                *boot + stat->start_ticks / ticks);
        }
    }
    if (auto open = open_descriptors()) {
        add(families, "process_open_fds", "Number of open file descriptors.", MetricType::Gauge,
            *open);
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        // This is the soft limit, the one in force; no limit is shown as -1.
        add(families, "process_max_fds", "Maximum number of open file descriptors.",
            MetricType::Gauge,
            limit.rlim_cur == RLIM_INFINITY ? -1.0 : static_cast<double>(limit.rlim_cur));
    }
    return families;
}

}  // namespace zarn::metrics
