#include "openrpc/unix_connect.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <cerrno>

#include "base/os_error.hpp"
#include "base/unix_address.hpp"
#include "base/use_tuple.hpp"

namespace zarn::openrpc {

namespace local = boost::asio::local;

namespace {

OpenRpcError connect_failure(const std::string& socket_path, int error_number) {
    return OpenRpcError::connection_error("Failed to connect to " + socket_path + ": " +
                                          base::os_error_text(error_number));
}

// A connected non-blocking socket, an error number, or -1 when the connect would have to wait.
struct Attempt {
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
    ::close(fd);
    // A full backlog (or a signal) is no verdict: wait for room as any connect would.
    if (e == EAGAIN || e == EINTR) return {-1, -1};
    return {-1, e};
}

}  // namespace

boost::asio::awaitable<RpcResult<UnixSocket>> connect_unix(const std::string& socket_path) {
    UnixSocket socket(co_await boost::asio::this_coro::executor);
    boost::system::error_code ec;
    // The endpoint constructor throws for a path that does not fit sun_path; refuse it here with
    // the error the system gives for such a path.
    if (socket_path.size() >= sizeof(sockaddr_un::sun_path)) {
        ec.assign(ENAMETOOLONG, boost::system::system_category());
    } else {
        auto [connect_ec] = co_await socket.async_connect(
            local::stream_protocol::endpoint(socket_path), base::use_tuple);
        ec = connect_ec;
    }
    if (ec) co_return connect_failure(socket_path, ec.value());
    co_return std::move(socket);
}

std::optional<RpcResult<UnixConnection>> try_connect_unix(const std::string& socket_path) {
    const Attempt attempt = connect_now(socket_path);
    if (attempt.error_number < 0) return std::nullopt;
    if (attempt.error_number > 0) return connect_failure(socket_path, attempt.error_number);
    return RpcResult<UnixConnection>(UnixConnection(attempt.fd));
}

std::optional<RpcResult<Unit>> try_probe_unix(const std::string& socket_path) {
    const Attempt attempt = connect_now(socket_path);
    if (attempt.error_number < 0) return std::nullopt;
    if (attempt.error_number > 0) return connect_failure(socket_path, attempt.error_number);
    ::close(attempt.fd);
    return RpcResult<Unit>(Unit{});
}

boost::asio::awaitable<RpcResult<Unit>> probe_unix(const std::string& socket_path) {
    if (auto now = try_probe_unix(socket_path)) co_return std::move(*now);
    auto probe = co_await connect_unix(socket_path);
    if (!probe) co_return std::move(probe).error();
    boost::system::error_code ignored;
    probe.value().close(ignored);
    co_return Unit{};
}

}  // namespace zarn::openrpc
