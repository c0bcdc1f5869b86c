#include "openrpc/unix_connect.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <chrono>
#include <optional>

#include "base/cancellation.hpp"
#include "base/os_error.hpp"
#include "base/unix_address.hpp"
#include "base/use_tuple.hpp"

namespace zarn::openrpc {

namespace asio = boost::asio;

namespace {

// The pauses between tries while the queue is full: a backend that is only busy takes its next
// connection in a moment, and one that stays busy costs a waiting call one try every 64 ms.
constexpr std::chrono::milliseconds first_pause{1};
constexpr std::chrono::milliseconds longest_pause{64};

OpenRpcError connect_failure(const std::string& socket_path, int error_number) {
    return OpenRpcError::connection_error("Failed to connect to " + socket_path + ": " +
                                          base::os_error_text(error_number));
}

// A connected non-blocking socket, or the error number, or must_wait.
struct Attempt {
    static constexpr int must_wait = -1;
    int fd = -1;
    int error_number = 0;
};

Attempt connect_now(const std::string& socket_path) {
    // Refused here with the error the system gives for a path that does not fit sun_path.
    const auto address = base::unix_path_address(socket_path);
    if (!address) return {-1, ENAMETOOLONG};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return {-1, errno};
    if (::connect(fd, address->get(), address->length) == 0) return {fd, 0};
    const int e = errno;
    // An unconnected socket stays unconnected: each try starts afresh.
    ::close(fd);
    // A full queue (or a signal) is no verdict.
    if (e == EAGAIN || e == EINTR) return {-1, Attempt::must_wait};
    return {-1, e};
}

// connect_now, tried again after each pause for as long as it must wait. The caller's
// cancellation reaches the pending pause, or is seen before the next one starts.
asio::awaitable<Attempt> connect_waiting(const std::string& socket_path) {
    std::optional<asio::steady_timer> timer;
    auto pause = first_pause;
    for (;;) {
        const Attempt attempt = connect_now(socket_path);
        if (attempt.error_number != Attempt::must_wait) co_return attempt;
        if (base::is_cancelled(co_await asio::this_coro::cancellation_state))
            co_return Attempt{-1, ECANCELED};
        if (!timer) timer.emplace(co_await asio::this_coro::executor);
        timer->expires_after(pause);
        if (auto [ec] = co_await timer->async_wait(base::use_tuple); ec)
            co_return Attempt{-1, ECANCELED};
        pause = std::min(2 * pause, longest_pause);
    }
}

RpcResult<UnixConnection> connection_of(const std::string& socket_path, const Attempt& attempt) {
    if (attempt.error_number != 0) return connect_failure(socket_path, attempt.error_number);
    return UnixConnection(attempt.fd);
}

RpcResult<Unit> probe_of(const std::string& socket_path, const Attempt& attempt) {
    if (attempt.error_number != 0) return connect_failure(socket_path, attempt.error_number);
    ::close(attempt.fd);
    return Unit{};
}

}  // namespace

asio::awaitable<RpcResult<UnixConnection>> connect_unix(const std::string& socket_path) {
    co_return connection_of(socket_path, co_await connect_waiting(socket_path));
}

std::optional<RpcResult<UnixConnection>> try_connect_unix(const std::string& socket_path) {
    const Attempt attempt = connect_now(socket_path);
    if (attempt.error_number == Attempt::must_wait) return std::nullopt;
    return connection_of(socket_path, attempt);
}

std::optional<RpcResult<Unit>> try_probe_unix(const std::string& socket_path) {
    const Attempt attempt = connect_now(socket_path);
    if (attempt.error_number == Attempt::must_wait) return std::nullopt;
    return probe_of(socket_path, attempt);
}

asio::awaitable<RpcResult<Unit>> probe_unix(const std::string& socket_path) {
    co_return probe_of(socket_path, co_await connect_waiting(socket_path));
}

}  // namespace zarn::openrpc
