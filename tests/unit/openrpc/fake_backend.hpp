#pragma once

// A scripted HTTP/1.1 server on a temporary Unix socket, run inside the test process on the
// test's io_context. It records every connection with the exact bytes received, and answers each
// complete request as the test's responder says: raw reply bytes, a close without an answer, or
// no answer at all until the client goes away.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unix_address.hpp"
#include "base/use_tuple.hpp"

namespace zarn::testing {

namespace asio = boost::asio;
using asio::local::stream_protocol;

// What the backend does once it holds a complete request.
struct Reply {
    // respond: write the bytes, then end the stream; answered_hang: write them and say nothing
    // more, the connection left open; close: close unanswered; hang: answer nothing.
    enum class Action { respond, answered_hang, close, hang };
    Action action = Action::respond;
    std::string bytes;  // written as they stand for `respond` and `answered_hang`
};

inline Reply raw_reply(std::string bytes) { return {Reply::Action::respond, std::move(bytes)}; }
inline Reply answered_hang_reply(std::string bytes) {
    return {Reply::Action::answered_hang, std::move(bytes)};
}
inline Reply close_reply() { return {Reply::Action::close, {}}; }
inline Reply hang_reply() { return {Reply::Action::hang, {}}; }

// A complete response with a content-length; the reason phrase is not checked by clients.
// `extra_headers` are whole header lines, each ending in CRLF.
inline Reply http_reply(unsigned status, std::string_view body, std::string_view reason = "X",
                        std::string_view extra_headers = "") {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                      "\r\ncontent-type: application/json\r\n";
    out += extra_headers;
    out += "content-length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return raw_reply(std::move(out));
}

inline Reply json_reply(std::string_view body) { return http_reply(200, body); }

// One accepted connection. `received` is empty for a probe.
struct Connection {
    std::string received;
    bool closed_by_client = false;  // the client closed its side (read saw the end)
};

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
  public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "zarn-test-XXXXXX").string();
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(std::string_view name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// The body of a request held in `bytes` once they hold a whole request (head and content-length
// bytes), else nothing.
inline std::optional<std::string_view> complete_request_body(std::string_view bytes) {
    auto head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return std::nullopt;
    std::size_t length = 0;
    std::string lower(bytes.substr(0, head_end));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
    if (bytes.size() < head_end + 4 + length) return std::nullopt;
    return bytes.substr(head_end + 4, length);
}

class FakeBackend {
  public:
    // Decides the reply from the bytes of the request, for each request connection in turn.
    using Responder = std::function<Reply(std::string_view request)>;

    FakeBackend(asio::io_context& io, std::string socket_path, Responder responder)
        : io_(io),
          strand_(asio::make_strand(io)),
          acceptor_(strand_, fresh_endpoint(socket_path)),
          path_(std::move(socket_path)),
          responder_(std::move(responder)) {
        asio::co_spawn(strand_, accept_loop(), rethrow);
    }

    FakeBackend(asio::io_context& io, std::string socket_path, Reply reply)
        : FakeBackend(io, std::move(socket_path), [reply](std::string_view) { return reply; }) {}

    const std::string& path() const { return path_; }

    // Stops accepting; open connections run on until their clients close them.
    void stop() {
        asio::post(strand_, [this] {
            stopped_ = true;
            acceptor_.cancel();
        });
    }

    // Called once a complete request has arrived, before it is answered.
    void on_request(std::function<void()> hook) { on_request_ = std::move(hook); }

    // In accept order. Safe to read once the io_context has run out of work.
    std::vector<Connection> connections() const {
        std::lock_guard lock(mutex_);
        return connections_;
    }

    // The received bytes of every connection that carried a request.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (auto& c : connections())
            if (!c.received.empty()) out.push_back(c.received);
        return out;
    }

  private:
    // Removes what an earlier backend left at the path.
    static stream_protocol::endpoint fresh_endpoint(const std::string& path) {
        ::unlink(path.c_str());
        return stream_protocol::endpoint(path);
    }

    static void rethrow(std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    }

    asio::awaitable<void> accept_loop() {
        // On the strand, like stop(): an accept that completed before the cancel must not be
        // followed by another one.
        while (!stopped_) {
            stream_protocol::socket socket(io_);
            auto [ec] = co_await acceptor_.async_accept(socket, base::use_tuple);
            if (ec) co_return;
            std::size_t index;
            {
                std::lock_guard lock(mutex_);
                index = connections_.size();
                connections_.emplace_back();
            }
            asio::co_spawn(io_, serve(std::move(socket), index), rethrow);
        }
    }

    void record(std::size_t index, std::string_view bytes, bool closed) {
        std::lock_guard lock(mutex_);
        connections_[index].received.append(bytes);
        if (closed) connections_[index].closed_by_client = true;
    }

    // Reads until the client closes its side, recording whatever arrives.
    asio::awaitable<void> drain(stream_protocol::socket& socket, std::size_t index) {
        char buf[4096];
        for (;;) {
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), base::use_tuple);
            record(index, {buf, n}, static_cast<bool>(ec));
            if (ec) co_return;
        }
    }

    asio::awaitable<void> serve(stream_protocol::socket socket, std::size_t index) {
        std::string received;
        char buf[65536];
        while (!complete_request_body(received)) {
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), base::use_tuple);
            received.append(buf, n);
            if (ec) {
                record(index, received, true);
                co_return;
            }
        }
        record(index, received, false);
        if (on_request_) on_request_();
        Reply reply = responder_(received);
        switch (reply.action) {
            case Reply::Action::close:
                co_return;
            case Reply::Action::hang:
                co_await drain(socket, index);
                co_return;
            case Reply::Action::answered_hang:
                co_await asio::async_write(socket, asio::buffer(reply.bytes), base::use_tuple);
                co_await drain(socket, index);
                co_return;
            case Reply::Action::respond: {
                co_await asio::async_write(socket, asio::buffer(reply.bytes), base::use_tuple);
                // The end of the stream also ends a reply framed by the close.
                boost::system::error_code ignored;
                socket.shutdown(stream_protocol::socket::shutdown_send, ignored);
                co_await drain(socket, index);
                co_return;
            }
        }
    }

    asio::io_context& io_;
    asio::strand<asio::io_context::executor_type> strand_;
    stream_protocol::acceptor acceptor_;
    std::string path_;
    Responder responder_;
    std::function<void()> on_request_;
    bool stopped_ = false;
    mutable std::mutex mutex_;
    std::vector<Connection> connections_;
};

// Runs `task` to its end on `io` (with `threads` threads), then stops `backend` and lets every
// connection finish. Returns the task's value.
template <class T>
T run_until_done(asio::io_context& io, FakeBackend* backend, asio::awaitable<T> task,
                 unsigned threads = 1) {
    std::optional<T> result;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            result.emplace(co_await std::move(task));
            if (backend) backend->stop();
        },
        [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&] { io.run(); });
    io.run();
    for (auto& t : pool) t.join();
    io.restart();
    return std::move(*result);
}

// Runs `task` on `io` until it completes, leaving any other work (a backend) pending.
template <class T>
T run_task(asio::io_context& io, asio::awaitable<T> task) {
    std::optional<T> result;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(task)); },
        [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    while (!result)
        if (io.run_one() == 0) throw std::logic_error("io_context ran out of work");
    io.restart();
    return std::move(*result);
}

// A listening socket with a backlog of `backlog` connections nobody accepts.
class Listener {
  public:
    Listener(const std::string& path, int backlog) {
        const auto address = base::unix_path_address(path);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || !address || ::bind(fd_, address->get(), address->length) != 0 ||
            ::listen(fd_, backlog) != 0)
            throw std::runtime_error("cannot listen on " + path);
    }
    ~Listener() { ::close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
    // A connection already in the queue, or -1 without waiting when there is none.
    int accept_queued() const {
        pollfd ready{fd_, POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1 ? accept() : -1;
    }

  private:
    int fd_ = -1;
};

// Open file descriptors of this process, to show that a call leaves none behind.
inline std::size_t open_fd_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace zarn::testing
