#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bench/loadgen/load_run.hpp"

namespace zarn::bench {

// Starts a server again and again and times how soon it takes connections and answers.
struct StartupPlan {
    std::vector<std::string> command;  // program and arguments; the program is run as given
    Target target;                     // its socket, and the request that shows it serving
    std::vector<int> cpus;             // the child's affinity; empty: inherited
    unsigned runs = 10;
    double idle_seconds = 0.3;  // wait after the first answer before sampling the idle RSS
};

struct StartupReport {
    std::vector<double> listen_ms;  // from fork to the first accepted connect
    std::vector<double> answer_ms;  // from fork to the first good answer
    std::vector<std::uint64_t> idle_rss_kib;
    // From fork to the exit of `true`, started the same way: what any program costs to start on
    // this machine at this moment.
    std::vector<double> spawn_ms;
    std::uint64_t errors = 0;
    std::map<std::string, std::uint64_t> error_kinds;
};

StartupReport probe_startup(const StartupPlan& plan);

// "8", "8-11", "0-3,12-14" as a list of processor numbers; empty on a malformed list.
std::vector<int> parse_cpu_list(const std::string& text);

}  // namespace zarn::bench
