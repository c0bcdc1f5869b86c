// zarn_loadgen: the benchmarks' load generator, over Unix-domain sockets.
//
//   zarn_loadgen run     REQUEST [--connections N] [--threads T] [--warmup S] [--duration S]
//                        [--requests N] [--watch PID]...
//   zarn_loadgen idle    REQUEST [--connections N] [--settle S] --watch PID
//   zarn_loadgen startup REQUEST [--runs N] [--cpus LIST] -- PROGRAM [ARGS...]
//   zarn_loadgen connect --socket PATH [--duration S]
//
// REQUEST is --socket PATH --expect TEXT [--method M] [--path P] [--header LINE]...
// [--body TEXT | --body-file FILE]. Results go to stdout as one line of key=value pairs; error
// kinds to stderr. The exit status is 1 when anything went wrong, 2 for a bad command line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/loadgen/connect_cost.hpp"
#include "bench/loadgen/idle_hold.hpp"
#include "bench/loadgen/load_run.hpp"
#include "bench/loadgen/request_text.hpp"
#include "bench/loadgen/startup_probe.hpp"

namespace {

using namespace zarn::bench;

// Never returns, so callers use it as a statement and need no fallback value after it. It exits
// with status 2, which keeps a bad command line apart from a failed measurement, where the mode
// functions return 1.
[[noreturn]] void usage(const std::string& why) {
    std::cerr
        << "zarn_loadgen: " << why << "\n"
        << "usage: zarn_loadgen run|idle|startup|connect --socket PATH --expect TEXT [options]\n";
    std::exit(2);
}

// Holds the options of all modes together; parse() does not check whether an option suits the
// chosen mode. Zero connections means the option was not given, and run_mode() and idle_mode()
// then put in their own defaults, 16 and 10,000.
struct Args {
    std::string mode;
    std::string socket, expect, method = "GET", path = "/", body;
    bool body_given = false;
    std::vector<std::string> headers;
    unsigned connections = 0, threads = 1, runs = 10;
    double warmup = 1, duration = 5, settle = 1;
    std::uint64_t requests = 0;
    std::vector<pid_t> watch;
    std::string cpus;
    std::vector<std::string> command;
};

// Reads in binary so the body is sent byte for byte. A file that cannot be opened ends the program
// through usage() rather than giving an empty body.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) usage("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The whole text must be a number: "2.5" passes, while "5s" stops at the "s" and is refused, as
// are negative values. Callers that need a count cast the result, which drops the fraction, so
// "2.9" connections become 2.
double number(const std::string& option, const std::string& text) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || v < 0) usage("bad value for " + option + ": " + text);
    return v;
}

// Fills an Args from the command line or leaves through usage(). The mode is only stored here;
// main() checks its name later, after the options have been accepted.
Args parse(int argc, char** argv) {
    if (argc < 2) usage("no mode given");
    Args a;
    a.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string opt = argv[i];
        if (opt == "--") {
            // Everything after "--" belongs to the program to be started and is copied unread, so
            // its own options cannot clash with the ones below.
            for (++i; i < argc; ++i) a.command.emplace_back(argv[i]);
            break;
        }
        // Every option takes exactly one value, so this check stands before the chain and a new
        // option without a value would need a branch above it. The value is taken as it comes,
        // even when it begins with dashes.
        if (i + 1 >= argc) usage("missing value for " + opt);
        std::string v = argv[++i];
        if (opt == "--socket")
            a.socket = v;
        else if (opt == "--expect")
            a.expect = v;
        else if (opt == "--method")
            a.method = v;
        else if (opt == "--path")
            a.path = v;
        else if (opt == "--header")
            a.headers.push_back(v);
        else if (opt == "--body")
            a.body = v, a.body_given = true;
        else if (opt == "--body-file")
            a.body = read_file(v), a.body_given = true;
        else if (opt == "--connections")
            a.connections = static_cast<unsigned>(number(opt, v));
        else if (opt == "--threads")
            a.threads = static_cast<unsigned>(number(opt, v));
        else if (opt == "--warmup")
            a.warmup = number(opt, v);
        else if (opt == "--duration")
            a.duration = number(opt, v);
        else if (opt == "--settle")
            a.settle = number(opt, v);
        else if (opt == "--requests")
            a.requests = static_cast<std::uint64_t>(number(opt, v));
        else if (opt == "--runs")
            a.runs = static_cast<unsigned>(number(opt, v));
        else if (opt == "--watch")
            a.watch.push_back(static_cast<pid_t>(number(opt, v)));
        else if (opt == "--cpus")
            a.cpus = v;
        else
            usage("unknown option " + opt);
    }
    // Checked after the loop so that options may come in any order. The connect mode needs no
    // expected text because measure_connect_cost() is given only the socket and the duration.
    if (a.socket.empty()) usage("--socket is required");
    if (a.expect.empty() && a.mode != "connect") usage("--expect is required");
    return a;
}

Target target_of(const Args& a) {
    return Target{a.socket, build_request(a.method, a.path, a.headers, a.body), a.expect};
}

void print_errors(const std::map<std::string, std::uint64_t>& kinds) {
    for (const auto& [kind, count] : kinds)
        std::cerr << "error: " << count << " x " << kind << "\n";
}

// Takes a copy because sorting would disturb the caller's order. With an even count it gives the
// upper of the two middle values, not their mean: 1, 2, 3, 4 gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int run_mode(const Args& a) {
    LoadPlan plan;
    plan.target = target_of(a);
    plan.connections = a.connections ? a.connections : 16;
    plan.threads = a.threads;
    plan.warmup_seconds = a.warmup;
    plan.duration_seconds = a.duration;
    plan.max_requests = a.requests;
    plan.watch = a.watch;
    LoadReport r = run_load(plan);

    double cpu = 0, waited = 0;
    std::uint64_t rss = 0;
    // Starts false when nothing is watched, which leaves the processor fields out of the result
    // line. One process that could not be sampled also turns it false, since a sum that lacks a
    // process would look too low.
    bool sampled = !r.usage.empty();
    for (const auto& u : r.usage) {
        sampled &= u.sampled;
        cpu += u.cpu_seconds;
        waited += u.run_wait_seconds;
        rss += u.rss_kib;
    }
    // Percentiles are divided by 1e3 to print microseconds, so a value of 250,000 nanoseconds
    // shows as 250.0. The line stays open here because the processor fields may still follow on
    // it.
    std::printf(
        "ok=%llu errors=%llu seconds=%.3f rps=%.1f mbps=%.2f p50_us=%.1f p99_us=%.1f "
        "p999_us=%.1f",
        static_cast<unsigned long long>(r.ok), static_cast<unsigned long long>(r.errors),
        r.window_seconds, r.requests_per_second(), r.megabytes_per_second(),
        static_cast<double>(r.latency.percentile(0.50)) / 1e3,
        static_cast<double>(r.latency.percentile(0.99)) / 1e3,
        static_cast<double>(r.latency.percentile(0.999)) / 1e3);
    // The check on r.ok guards the division per request. With 2 s of processor time, 0.5 s of
    // waiting, 100,000 good answers and a 5 s window, it prints 20.00 us per request, a
    // utilisation of 0.40 and a run_wait of 0.10.
    if (sampled && r.ok > 0) {
        // Utilisation and the time spent waiting for a processor show whether the server had
        // its processors to itself: a saturated server that waits was kept off them.
        std::printf(" cpu_us_per_req=%.2f cpu_util=%.2f run_wait=%.2f rss_kib=%llu",
                    cpu * 1e6 / static_cast<double>(r.ok), cpu / r.window_seconds,
                    waited / r.window_seconds, static_cast<unsigned long long>(rss));
    }
    std::printf("\n");
    print_errors(r.error_kinds);
    if (!a.watch.empty() && !sampled) std::cerr << "error: a watched process could not be read\n";
    // A run without a single good answer fails even if no error was counted, and so does one whose
    // watched processes were not all sampled.
    return r.errors == 0 && r.ok > 0 && (a.watch.empty() || sampled) ? 0 : 1;
}

int idle_mode(const Args& a) {
    if (a.watch.size() != 1) usage("idle needs exactly one --watch PID");
    IdlePlan plan;
    plan.target = target_of(a);
    plan.connections = a.connections ? a.connections : 10'000;
    plan.settle_seconds = a.settle;
    plan.watch = a.watch.front();
    IdleReport r = hold_idle(plan);
    std::printf(
        "held=%llu errors=%llu rss_before_kib=%llu rss_after_kib=%llu "
        "bytes_per_conn=%.0f probe_new_us=%.1f probe_idle_us=%.1f\n",
        static_cast<unsigned long long>(r.held), static_cast<unsigned long long>(r.errors),
        static_cast<unsigned long long>(r.rss_before_kib),
        static_cast<unsigned long long>(r.rss_after_kib), r.bytes_per_connection(),
        static_cast<double>(r.probe_new_ns) / 1e3, static_cast<double>(r.probe_idle_ns) / 1e3);
    print_errors(r.error_kinds);
    // Holding fewer connections than planned is a failure in itself, because the memory per
    // connection would then describe another load than the one asked for.
    return r.errors == 0 && r.held == plan.connections ? 0 : 1;
}

// Opens and closes connections to the socket, one after another, and reports its own CPU time per
// connection: the cost of the probe a proxied request makes before its exchange.
int connect_mode(const Args& a) {
    ConnectCost c = measure_connect_cost(a.socket, a.duration);
    // Each ratio is guarded against a zero divisor, so a run that made no connection still prints
    // a full line with 0.0 in those places.
    std::printf(
        "connects=%llu failures=%llu seconds=%.3f rps=%.1f cpu_us_per_req=%.2f cpu_util=%.2f\n",
        static_cast<unsigned long long>(c.connects), static_cast<unsigned long long>(c.failures),
        c.seconds, c.seconds > 0 ? static_cast<double>(c.connects) / c.seconds : 0.0,
        c.connects ? c.cpu_seconds * 1e6 / static_cast<double>(c.connects) : 0.0,
        c.seconds > 0 ? c.cpu_seconds / c.seconds : 0.0);
    return c.connects > 0 && c.failures == 0 ? 0 : 1;
}

int startup_mode(const Args& a) {
    if (a.command.empty()) usage("startup needs -- PROGRAM [ARGS...]");
    StartupPlan plan;
    plan.command = a.command;
    plan.target = target_of(a);
    plan.runs = a.runs;
    // Without --cpus the plan keeps its default. An empty result from parse_cpu_list() is taken as
    // a malformed list, so it stops the program before anything is started.
    if (!a.cpus.empty()) {
        plan.cpus = parse_cpu_list(a.cpus);
        if (plan.cpus.empty()) usage("bad --cpus list: " + a.cpus);
    }
    StartupReport r = probe_startup(plan);
    // Copied into doubles so that median() and max_of() serve memory figures as well as times.
    std::vector<double> rss(r.idle_rss_kib.begin(), r.idle_rss_kib.end());
    auto max_of = [](const std::vector<double>& v) {
        // For an empty list max_element() returns the end iterator, which must not be
        // dereferenced.
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    std::printf(
        "runs=%zu errors=%llu listen_ms_median=%.2f listen_ms_max=%.2f "
        "answer_ms_median=%.2f idle_rss_kib_median=%.0f idle_rss_kib_max=%.0f "
        "spawn_ms_median=%.2f\n",
        r.listen_ms.size(), static_cast<unsigned long long>(r.errors), median(r.listen_ms),
        max_of(r.listen_ms), median(r.answer_ms), median(rss), max_of(rss), median(r.spawn_ms));
    print_errors(r.error_kinds);
    return r.errors == 0 && !r.listen_ms.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Args a = parse(argc, argv);
    if (a.mode == "run") return run_mode(a);
    if (a.mode == "idle") return idle_mode(a);
    if (a.mode == "startup") return startup_mode(a);
    if (a.mode == "connect") return connect_mode(a);
    // Reached only for a name that none of the modes above matched; usage() ends the program, so
    // main() needs no return after it.
    usage("unknown mode " + a.mode);
}
