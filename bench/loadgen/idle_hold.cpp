/*
 * Measures what a server process keeps in memory for idle keep-alive connections. hold_idle does a
 * warm-up exchange, samples RSS, opens the connections one by one with an exchange on each, and
 * samples again. Two timed probes follow, one on a new connection and one on the oldest idle one,
 * while all the others are still open.
 */
#include "bench/loadgen/idle_hold.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/loadgen/exchange.hpp"
#include "bench/loadgen/unix_socket.hpp"

namespace zarn::bench {

namespace {

// Applies to each exchange separately, not to the whole run.
constexpr int exchange_timeout_ms = 30'000;

void settle(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// A process that cannot be sampled reads as 0 KiB, the same as an unset field in the report.
std::uint64_t rss_of(pid_t pid) {
    auto s = sample_process(pid);
    return s ? s->rss_kib : 0;
}

}  // namespace

double IdleReport::bytes_per_connection() const {
    if (held == 0) return 0;
    // Subtracted as doubles because RSS may shrink, which unsigned numbers would turn into a huge
    // value. Growth from 50,000 to 90,000 KiB over 1000 connections gives 40,960 bytes each.
    return (static_cast<double>(rss_after_kib) - static_cast<double>(rss_before_kib)) * 1024.0 /
           static_cast<double>(held);
}

IdleReport hold_idle(const IdlePlan& plan) {
    IdleReport report;
    auto error = [&](std::string kind) {
        ++report.errors;
        ++report.error_kinds[std::move(kind)];
    };
    ResponseParser parser;

    // One exchange first, so that what a server sets up once is not charged to the idle ones.
    {
        int fd = connect_unix(plan.target.socket_path);
        if (fd < 0) {
            error(std::string("connect: ") + std::strerror(errno));
            // Without a first connection there is nothing to hold, so the report goes back with
            // just this error.
            return report;
        }
        if (auto fault = exchange_once(fd, plan.target, parser, exchange_timeout_ms);
            !fault.empty())
            error(fault);
        ::close(fd);
    }
    settle(plan.settle_seconds);
    report.rss_before_kib = rss_of(plan.watch);

    // One after another: the point is what the server keeps per connection, not how fast it
    // takes them on.
    std::vector<int> held;
    held.reserve(plan.connections);
    for (unsigned i = 0; i < plan.connections; ++i) {
        int fd = connect_unix(plan.target.socket_path);
        if (fd < 0) {
            error(std::string("connect: ") + std::strerror(errno));
            // The first failure ends the filling, so one cause is not counted thousands of times;
            // the measurement goes on with the connections held so far.
            break;
        }
        if (auto fault = exchange_once(fd, plan.target, parser, exchange_timeout_ms);
            !fault.empty()) {
            error(fault);
            ::close(fd);
            break;
        }
        // Only connections with a good answer are kept, so held.size() is the divisor for the
        // memory growth.
        held.push_back(fd);
    }
    report.held = held.size();
    settle(plan.settle_seconds);
    report.rss_after_kib = rss_of(plan.watch);

    {
        // The clock starts before the connect, so this probe includes the cost of connecting; the
        // idle probe below has none.
        const std::uint64_t began = now_ns();
        int fd = connect_unix(plan.target.socket_path);
        if (fd < 0) {
            error(std::string("probe connect: ") + std::strerror(errno));
        } else {
            if (auto fault = exchange_once(fd, plan.target, parser, exchange_timeout_ms);
                !fault.empty())
                error("probe: " + fault);
            // Set after a failed exchange as well, so the time means something only when no probe
            // error was recorded.
            report.probe_new_ns = now_ns() - began;
            ::close(fd);
        }
    }
    if (!held.empty()) {
        const std::uint64_t began = now_ns();
        if (auto fault = exchange_once(held.front(), plan.target, parser, exchange_timeout_ms);
            !fault.empty())
            error("idle probe: " + fault);
        report.probe_idle_ns = now_ns() - began;
    }
    // Closed last: both the second RSS sample and the probes need the connections open.
    for (int fd : held) ::close(fd);
    return report;
}

}  // namespace zarn::bench
