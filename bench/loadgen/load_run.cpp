/*
 * Puts a server under closed-loop load: each connection sends its next request only after the
 * previous answer is whole. run_load splits the connections among Workers, each with its own
 * thread, epoll set and report. In a Worker, events lead to write_some and read_some, finish
 * judges the answer and starts the next request, and failures go through reopen. The threads share
 * only the plan and the time window, and the reports are merged after the join. A run is either
 * timed, with a warm-up, or limited by a request budget.
 */
#include "bench/loadgen/load_run.hpp"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "bench/loadgen/response_parser.hpp"
#include "bench/loadgen/unix_socket.hpp"

namespace zarn::bench {

namespace {

// Limits the distinct texts each worker stores; further kinds share a single "(other errors)"
// entry.
constexpr std::size_t max_error_kinds = 16;
constexpr std::size_t read_chunk = 65'536;

struct Times {
    std::uint64_t window_begin = 0;
    std::uint64_t window_end = 0;
};

// Epoll events carry a raw pointer to this object, so it must keep its address for as long as its
// descriptor is registered.
struct Connection {
    int fd = -1;
    std::size_t sent = 0;  // bytes of the request written so far
    bool busy = false;     // a request is out and its answer not yet whole
    bool want_write = false;
    bool answered_early = false;  // the whole answer came while the request was still going out
    std::uint64_t started = 0;
    ResponseParser parser;
};

// One thread's share of the connections, on its own epoll instance.
class Worker {
  public:
    Worker(const LoadPlan& plan, Times times, unsigned connections, std::uint64_t budget)
        : plan_(plan), times_(times), connections_(connections), budget_(budget) {}

    void run();
    LoadReport& report() { return report_; }

  private:
    void error(std::string kind);
    bool open(Connection& c);
    void close(Connection& c);
    void reopen(Connection& c);
    void start(Connection& c);
    void write_some(Connection& c);
    void read_some(Connection& c);
    void finish(Connection& c);
    void set_write_interest(Connection& c, bool on);
    bool may_send() const { return budget_ == 0 || sent_requests_ < budget_; }

    // A reference, so the plan must outlive the worker; run_load joins every thread before it
    // returns.
    const LoadPlan& plan_;
    Times times_;
    unsigned connections_;
    std::uint64_t budget_;  // 0: no limit
    std::uint64_t sent_requests_ = 0;
    // Requests that ended in an error count here too; otherwise a budgeted run with failures would
    // wait until the window closes.
    std::uint64_t answered_ = 0;
    int epoll_ = -1;
    // Held through pointers so that growth of the vector does not move a connection already
    // registered with epoll.
    std::vector<std::unique_ptr<Connection>> conns_;
    LoadReport report_;
};

void Worker::error(std::string kind) {
    ++report_.errors;
    // A kind already in the map keeps its own count even after the limit is reached.
    if (report_.error_kinds.size() < max_error_kinds || report_.error_kinds.count(kind)) {
        ++report_.error_kinds[std::move(kind)];
    } else {
        ++report_.error_kinds["(other errors)"];
    }
}

bool Worker::open(Connection& c) {
    c.fd = connect_unix(plan_.target.socket_path);
    if (c.fd < 0) {
        error(std::string("connect: ") + std::strerror(errno));
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &c;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev);
    // Must match the EPOLLIN-only registration above, because set_write_interest trusts this flag
    // to skip calls.
    c.want_write = false;
    return true;
}

void Worker::close(Connection& c) {
    if (c.fd >= 0) ::close(c.fd);  // also leaves the epoll set
    c.fd = -1;
    c.busy = false;
    // Drops any half-read answer, so its bytes cannot be taken for the start of the next
    // connection's answer.
    c.parser.reset();
}

// After a failure or a server's close: a fresh connection carries on with the next request.
void Worker::reopen(Connection& c) {
    close(c);
    if (open(c)) start(c);
}

void Worker::set_write_interest(Connection& c, bool on) {
    // Most calls ask for the state already set; returning here saves a system call per request.
    if (c.want_write == on) return;
    epoll_event ev{};
    ev.events = on ? EPOLLIN | EPOLLOUT : EPOLLIN;
    ev.data.ptr = &c;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
    c.want_write = on;
}

void Worker::start(Connection& c) {
    // With the budget spent, the connection stays open but idle, and busy stays false.
    if (!may_send()) return;
    ++sent_requests_;
    c.busy = true;
    c.sent = 0;
    c.answered_early = false;
    // Taken before the first send, so the latency includes time spent waiting for room in the
    // socket buffer.
    c.started = now_ns();
    write_some(c);
}

void Worker::write_some(Connection& c) {
    const std::string& request = plan_.target.request;
    while (c.sent < request.size()) {
        ssize_t n = ::send(c.fd, request.data() + c.sent, request.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket buffer is full: run calls this method again on EPOLLOUT, and c.sent marks
            // where to go on.
            set_write_interest(c, true);
            return;
        }
        error(std::string("send: ") + std::strerror(errno));
        // The lost request uses up its part of the budget; reopen then sends a new one, not a
        // repeat of it.
        ++answered_;
        reopen(c);
        return;
    }
    // Write interest has to go once the request is out, since a writable socket would otherwise
    // wake epoll_wait again and again.
    set_write_interest(c, false);
    // read_some left this finished answer in the parser, and no further read event need come for
    // it.
    if (c.answered_early) finish(c);
}

void Worker::read_some(Connection& c) {
    for (;;) {
        auto room = c.parser.prepare(read_chunk);
        ssize_t n = ::recv(c.fd, room.data(), room.size(), 0);
        ResponseParser::State state;
        if (n > 0) {
            state = c.parser.commit(static_cast<std::size_t>(n));
        } else if (n == 0) {
            // A quiet close needs all three: no request out, no bytes of an answer and none left
            // over. Such a connection is not reopened and leaves the run.
            if (!c.busy && c.parser.wire_bytes() == 0 && c.parser.surplus() == 0) {
                // Closed between requests: nothing was lost, but the run goes on elsewhere.
                close(c);
                return;
            }
            // An answer may be delimited by the close itself, so the parser decides between
            // complete and failed.
            state = c.parser.end_of_stream();
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        } else {
            error(std::string("recv: ") + std::strerror(errno));
            // Only a connection with a request out has used part of the budget.
            if (c.busy) ++answered_;
            reopen(c);
            return;
        }

        if (state == ResponseParser::State::failed) {
            error(c.busy ? c.parser.error() : "bytes received without a request");
            if (c.busy) ++answered_;
            reopen(c);
            return;
        }
        if (state == ResponseParser::State::complete) {
            // A server may answer before it has read the whole request (and drop the rest); the
            // exchange ends when the request is out, so that the connection stays in step.
            if (c.busy && c.sent < plan_.target.request.size()) {
                c.answered_early = true;
                return;
            }
            finish(c);
            return;
        }
        if (n == 0) return;  // unreachable: the end of the stream always decides
        // A read shorter than the room offered means the socket was most likely drained. Stopping
        // saves a recv that would just say EAGAIN, and level-triggered epoll reports anything that
        // arrives later.
        if (static_cast<std::size_t>(n) < room.size()) return;
    }
}

// Called with a whole answer in the parser. The checks run from protocol errors to content, and
// the first that fails names the error; after it the connection is replaced, because its stream
// may be out of step.
void Worker::finish(Connection& c) {
    const std::uint64_t done = now_ns();
    ResponseParser& p = c.parser;
    ++answered_;
    std::string fault;
    if (!c.busy) {
        fault = "a response without a request";
    } else if (p.status() != 200) {
        fault = "status " + std::to_string(p.status());
    } else if (p.surplus() != 0) {
        fault = "bytes after the response";
    } else if (p.body().find(plan_.target.expect) == std::string_view::npos) {
        fault = "body without the expected text";
    }
    if (!fault.empty()) {
        error(std::move(fault));
        reopen(c);
        return;
    }
    // The finishing time alone decides: a request begun in the warm-up but answered inside the
    // window counts with its full latency. Errors, by contrast, are counted whenever they happen.
    if (done >= times_.window_begin && done < times_.window_end) {
        ++report_.ok;
        report_.latency.record(done - c.started);
        report_.bytes_sent += plan_.target.request.size();
        report_.bytes_received += p.wire_bytes();
    }
    // Cleared before start, which may send nothing when the budget is spent; a flag left set would
    // be reported as an unanswered request.
    c.busy = false;
    if (p.close_after()) {
        reopen(c);
        return;
    }
    // Only now, since the checks and byte counts above still read from the parser.
    p.reset();
    start(c);
}

void Worker::run() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (unsigned i = 0; i < connections_; ++i) {
        auto c = std::make_unique<Connection>();
        // A connection that fails to open is recorded as an error and dropped for the rest of the
        // run.
        if (open(*c)) conns_.push_back(std::move(c));
    }
    // All connected before the first request, so that no connection starts late.
    for (auto& c : conns_) start(*c);

    std::vector<epoll_event> events(256);
    for (;;) {
        const std::uint64_t now = now_ns();
        if (now >= times_.window_end) break;
        // Compares answers, not requests sent, so the last requests in flight are still waited
        // for.
        if (budget_ != 0 && answered_ >= budget_) break;
        // Connections whose server went away, and could not be reached again, are out of the run.
        bool any_live = false;
        for (auto& c : conns_) any_live |= c->fd >= 0;
        if (!any_live) break;

        // Rounded up so the last fraction of a millisecond does not become a busy loop; answers
        // that slip in after the window are left out by finish.
        const auto wait_ms = static_cast<int>((times_.window_end - now) / 1'000'000 + 1);
        int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), wait_ms);
        if (n < 0 && errno == EINTR) continue;
        for (int i = 0; i < n; ++i) {
            auto& c = *static_cast<Connection*>(events[i].data.ptr);
            if (c.fd < 0) continue;
            if ((events[i].events & EPOLLOUT) && c.busy) write_some(c);
            // write_some may have closed the connection and failed to reopen it, so the descriptor
            // is checked again. Hang-ups and errors go to read_some, where recv reveals the cause.
            if (c.fd >= 0 && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) read_some(c);
        }
    }
    // Only a budgeted run promises an answer to each request; in a timed run, requests still out
    // when the window closes are normal and not counted as errors.
    if (budget_ != 0) {
        for (auto& c : conns_) {
            if (c->busy) error("no answer before the end of the run");
        }
    }
    for (auto& c : conns_) close(*c);
    ::close(epoll_);
}

}  // namespace

double LoadReport::requests_per_second() const {
    return window_seconds > 0 ? static_cast<double>(ok) / window_seconds : 0;
}

double LoadReport::megabytes_per_second() const {
    return window_seconds > 0
               ? static_cast<double>(bytes_sent + bytes_received) / window_seconds / 1e6
               : 0;
}

LoadReport run_load(const LoadPlan& plan) {
    // Never more threads than connections, so no thread sits without work, and at least one even
    // for zero connections.
    const unsigned threads = std::max(1u, std::min(plan.threads, plan.connections));
    Times times;
    const std::uint64_t begin = now_ns();
    const bool counted = plan.max_requests != 0;
    // A budgeted run has no warm-up: its window opens at once and its duration acts as a time
    // limit.
    times.window_begin =
        counted ? begin : begin + static_cast<std::uint64_t>(plan.warmup_seconds * 1e9);
    times.window_end = times.window_begin + static_cast<std::uint64_t>(plan.duration_seconds * 1e9);

    std::vector<std::unique_ptr<Worker>> workers;
    for (unsigned t = 0; t < threads; ++t) {
        // The remainder goes to the first threads: 10 connections on 4 threads become 3, 3, 2 and
        // 2.
        unsigned share = plan.connections / threads + (t < plan.connections % threads ? 1 : 0);
        std::uint64_t budget = 0;
        if (counted) {
            budget = plan.max_requests / threads + (t < plan.max_requests % threads ? 1 : 0);
        }
        workers.push_back(std::make_unique<Worker>(plan, times, share, budget));
    }
    std::vector<std::thread> running;
    // Each thread refers to an element of workers, so that vector must be complete before the
    // first thread starts and must not change until the join.
    for (auto& w : workers) running.emplace_back([&w] { w->run(); });

    LoadReport report;
    std::vector<std::optional<ProcSample>> first;
    if (!counted) {
        auto sleep_until = [](std::uint64_t t) {
            const std::uint64_t now = now_ns();
            if (t > now) std::this_thread::sleep_for(std::chrono::nanoseconds(t - now));
        };
        sleep_until(times.window_begin);
        // Sampled from this thread at the edges of the window, so that CPU spent during the
        // warm-up is not charged to the run.
        for (pid_t pid : plan.watch) first.push_back(sample_process(pid));
        sleep_until(times.window_end);
        for (std::size_t i = 0; i < plan.watch.size(); ++i) {
            WatchedUsage usage{plan.watch[i]};
            auto last = sample_process(plan.watch[i]);
            // Both samples are needed for a difference; a process missing at either edge still
            // gets an entry, without figures. CPU and run-wait time are differences, RSS is the
            // closing value.
            if (first[i] && last) {
                usage.sampled = true;
                usage.cpu_seconds = last->cpu_seconds - first[i]->cpu_seconds;
                usage.run_wait_seconds = last->run_wait_seconds - first[i]->run_wait_seconds;
                usage.rss_kib = last->rss_kib;
            }
            report.usage.push_back(usage);
        }
    }
    // The workers fill their reports without locks, so they may be read only after this join.
    for (auto& t : running) t.join();
    const std::uint64_t ended = now_ns();

    for (auto& w : workers) {
        LoadReport& part = w->report();
        report.ok += part.ok;
        report.errors += part.errors;
        // The limit on kinds holds per worker, so the merged map can contain more of them.
        for (auto& [kind, count] : part.error_kinds) report.error_kinds[kind] += count;
        report.bytes_sent += part.bytes_sent;
        report.bytes_received += part.bytes_received;
        report.latency.merge(part.latency);
    }
    // A budgeted run is divided by the time it really took, since it may end well before its
    // limit; a timed one by the planned duration, which is exactly the span finish counted.
    report.window_seconds =
        counted ? static_cast<double>(ended - times.window_begin) / 1e9 : plan.duration_seconds;
    return report;
}

}  // namespace zarn::bench
