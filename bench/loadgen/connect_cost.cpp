#include "bench/loadgen/connect_cost.hpp"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "bench/loadgen/unix_socket.hpp"

namespace zarn::bench {

namespace {

double thread_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

ConnectCost measure_connect_cost(const std::string& socket_path, double duration_seconds) {
    ConnectCost cost;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof address.sun_path) {
        cost.failures = 1;
        return cost;
    }
    std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
    // The same call the service makes: a non-blocking socket and the address length of the path.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_path.size());

    const std::uint64_t start = now_ns();
    const auto end = start + static_cast<std::uint64_t>(duration_seconds * 1e9);
    const double cpu_start = thread_cpu_seconds();
    std::uint64_t now = start;
    while (now < end) {
        // Checking the clock every connection would add to what is measured.
        for (int i = 0; i < 64; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                ++cost.failures;
                continue;
            }
            const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
            const int e = errno;
            ::close(fd);
            if (rc == 0) {
                ++cost.connects;
            } else if (e == EAGAIN) {
                ::usleep(100);  // the server is behind with its accepts: let it catch up
            } else {
                ++cost.failures;
            }
        }
        now = now_ns();
    }
    cost.cpu_seconds = thread_cpu_seconds() - cpu_start;
    cost.seconds = static_cast<double>(now - start) / 1e9;
    return cost;
}

}  // namespace zarn::bench
