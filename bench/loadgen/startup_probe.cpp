/*
 * Starts a server program again and again, timing each start until its socket accepts a connection
 * and until it gives a good answer, then samples its memory after an idle wait. Each run first
 * times a trivial program as a baseline, then spawns the server, polls its socket, makes one
 * exchange and stops it. The child is reaped on every path before the next run begins, so two
 * servers never compete for the socket path.
 */
#include "bench/loadgen/startup_probe.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

#include "bench/loadgen/exchange.hpp"
#include "bench/loadgen/unix_socket.hpp"

namespace zarn::bench {

namespace {

constexpr std::uint64_t give_up_ns = 10'000'000'000;  // a server that never listens

pid_t spawn(const StartupPlan& plan, const std::vector<std::string>& command) {
    // The pointers borrow from `command`. The list is built before the fork, so the child
    // allocates nothing for it, and ends in the null that execvp() requires.
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (!plan.cpus.empty()) {
        // Set in the child, so the parent keeps its own affinity; the mask survives the exec.
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : plan.cpus) CPU_SET(cpu, &set);
        ::sched_setaffinity(0, sizeof set, &set);
    }
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// Polls up to 200 times at 10 ms, about two seconds, before SIGKILL. The child must not have been
// reaped yet.
void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

}  // namespace

std::vector<int> parse_cpu_list(const std::string& text) {
    std::vector<int> cpus;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view part = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        int first = 0, last = 0;
        auto dash = part.find('-');
        auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), first);
        // An empty part fails here too, so "1,,2" gives an empty list rather than {1, 2}.
        if (ec != std::errc()) return {};
        last = first;
        if (dash != std::string_view::npos) {
            auto [q, ec2] =
                std::from_chars(part.data() + dash + 1, part.data() + part.size(), last);
            if (ec2 != std::errc() || q != part.data() + part.size()) return {};
        } else if (p != part.data() + part.size()) {
            return {};
        }
        // "-3" parses as first = -3 and last = 3 and is refused here. The upper limit keeps each
        // number a valid index for CPU_SET in spawn().
        if (first < 0 || last < first || last >= CPU_SETSIZE) return {};
        for (int c = first; c <= last; ++c) cpus.push_back(c);
    }
    return cpus;
}

StartupReport probe_startup(const StartupPlan& plan) {
    StartupReport report;
    auto error = [&](std::string kind) {
        ++report.errors;
        ++report.error_kinds[std::move(kind)];
    };
    ResponseParser parser;
    const std::vector<std::string> trivial{"true"};
    for (unsigned run = 0; run < plan.runs; ++run) {
        {
            const std::uint64_t began = now_ns();
            pid_t pid = spawn(plan, trivial);
            int status = 0;
            if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
                report.spawn_ms.push_back(static_cast<double>(now_ns() - began) / 1e6);
            }
        }
        ::unlink(plan.target.socket_path.c_str());
        // The stale socket file is gone by now, so a connect can only succeed once the new server
        // listens.
        const std::uint64_t began = now_ns();
        pid_t pid = spawn(plan, plan.command);
        if (pid < 0) {
            error(std::string("fork: ") + std::strerror(errno));
            // A failed fork ends all runs; other errors cost only their own run.
            break;
        }
        int fd = -1;
        bool exited = false;
        while (fd < 0) {
            fd = connect_unix(plan.target.socket_path);
            if (fd >= 0) break;
            int status = 0;
            // Success here also reaps the child, so its pid must not be passed to stop()
            // afterwards.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
            if (now_ns() - began > give_up_ns) break;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        const std::uint64_t listening = now_ns();
        if (fd < 0) {
            error(exited ? "the server exited before listening" : "the server never listened");
            if (!exited) stop(pid);
            continue;
        }
        auto fault = exchange_once(fd, plan.target, parser, 10'000);
        const std::uint64_t answered = now_ns();
        ::close(fd);
        if (!fault.empty()) {
            error(fault);
        } else {
            // Both times are recorded only after a good answer, so the two lists stay the same
            // length.
            report.listen_ms.push_back(static_cast<double>(listening - began) / 1e6);
            report.answer_ms.push_back(static_cast<double>(answered - began) / 1e6);
            std::this_thread::sleep_for(std::chrono::duration<double>(plan.idle_seconds));
            if (auto s = sample_process(pid)) report.idle_rss_kib.push_back(s->rss_kib);
        }
        stop(pid);
    }
    return report;
}

}  // namespace zarn::bench
