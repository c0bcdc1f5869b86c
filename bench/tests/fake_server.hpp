#pragma once

// A misbehaving HTTP/1.1 server for the load generator's tests: a Unix socket in a temporary
// directory, a thread per connection, and a script per request that says which bytes go out, in
// which pieces, and whether the connection closes afterwards.

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zarn::bench::testing {

// One write of a scripted answer; `close` ends the connection after it.
struct Step {
    std::string bytes;
    int pause_us = 0;  // before the write, so that the pieces arrive apart
    bool close = false;
};

// The answer to the request with this index, counted over all connections from 0.
using Responder = std::function<std::vector<Step>(std::size_t index)>;

inline std::string ok_response(std::string_view body, std::string_view extra_headers = {}) {
    std::string out = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n";
    out += extra_headers;
    out += "content-length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

// `text` cut into pieces of `size` bytes, each written after a pause.
inline std::vector<Step> in_pieces(std::string_view text, std::size_t size, int pause_us) {
    std::vector<Step> steps;
    for (std::size_t i = 0; i < text.size(); i += size) {
        steps.push_back({std::string(text.substr(i, size)), pause_us, false});
    }
    return steps;
}

class FakeServer {
  public:
    // With `answer_early`, each request is answered as soon as its head is in, and its body is
    // read afterwards.
    explicit FakeServer(Responder responder, bool answer_early = false)
        : responder_(std::move(responder)), answer_early_(answer_early) {
        std::string dir = (std::filesystem::temp_directory_path() / "zarn-bench-XXXXXX").string();
        if (!::mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = dir;
        path_ = dir_ + "/fake.sock";
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 128) != 0) {
            throw std::runtime_error("cannot listen on " + path_);
        }
        if (::pipe(stop_) != 0) throw std::runtime_error("pipe failed");
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~FakeServer() {
        (void)!::write(stop_[1], "x", 1);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : handlers_) t.join();
        ::close(listener_);
        ::close(stop_[0]);
        ::close(stop_[1]);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    const std::string& path() const { return path_; }
    std::size_t requests() const { return requests_.load(); }
    std::size_t connections() const { return connections_.load(); }

  private:
    void accept_loop() {
        for (;;) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            std::lock_guard lock(mutex_);
            open_.push_back(fd);
            handlers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Reads whole requests (head, then a body of the declared length) and plays their scripts.
    void serve(int fd) {
        std::string in;
        char buf[65536];
        for (;;) {
            auto head_end = in.find("\r\n\r\n");
            if (head_end == std::string::npos) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                in.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            std::size_t length = 0;
            auto at = in.find("Content-Length: ");
            if (at != std::string::npos && at < head_end) length = std::stoul(in.substr(at + 16));
            const std::size_t whole = head_end + 4 + length;
            while (in.size() < whole) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) return finish(fd);
                in.append(buf, static_cast<std::size_t>(n));
            }
            in.erase(0, whole);
            bool closed = false;
            for (const Step& step : responder_(requests_++)) {
                if (step.pause_us)
                    std::this_thread::sleep_for(std::chrono::microseconds(step.pause_us));
                if (!write_all(fd, step.bytes)) closed = true;
                if (step.close || closed) {
                    closed = true;
                    break;
                }
            }
            if (closed) break;
        }
        finish(fd);
    }

    // Plays the script of the next request; false when the connection is to close.
    bool answer(int fd) {
        for (const Step& step : responder_(requests_++)) {
            if (step.pause_us)
                std::this_thread::sleep_for(std::chrono::microseconds(step.pause_us));
            if (!write_all(fd, step.bytes) || step.close) return false;
        }
        return true;
    }

    void finish(int fd) {
        std::lock_guard lock(mutex_);
        std::erase(open_, fd);
        ::close(fd);
    }

    static bool write_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    Responder responder_;
    bool answer_early_ = false;
    std::string dir_, path_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> handlers_;
    std::atomic<std::size_t> requests_{0};
    std::atomic<std::size_t> connections_{0};
};

}  // namespace zarn::bench::testing
