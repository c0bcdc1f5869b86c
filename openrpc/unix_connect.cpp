#include "openrpc/unix_connect.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace zarn::openrpc {

namespace local = boost::asio::local;

std::string os_error_text(const boost::system::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

boost::asio::awaitable<RpcResult<local::stream_protocol::socket>> connect_unix(
    const std::string& socket_path) {
    local::stream_protocol::socket socket(co_await boost::asio::this_coro::executor);
    boost::system::error_code ec;
    // The endpoint constructor throws for a path that does not fit sun_path; refuse it here with
    // the error the system gives for such a path.
    if (socket_path.size() >= sizeof(sockaddr_un::sun_path)) {
        ec.assign(ENAMETOOLONG, boost::system::system_category());
    } else {
        auto [connect_ec] =
            co_await socket.async_connect(local::stream_protocol::endpoint(socket_path),
                                          boost::asio::as_tuple(boost::asio::use_awaitable));
        ec = connect_ec;
    }
    if (ec) {
        co_return OpenRpcError::connection_error("Failed to connect to " + socket_path + ": " +
                                                 os_error_text(ec));
    }
    co_return std::move(socket);
}

boost::asio::awaitable<RpcResult<Unit>> probe_unix(const std::string& socket_path) {
    if (socket_path.size() < sizeof(sockaddr_un::sun_path)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            // The address length Asio's endpoint gives, so that both ways reach the same name.
            const auto length =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_path.size());
            const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
            const int e = rc == 0 ? 0 : errno;
            ::close(fd);
            if (rc == 0) co_return Unit{};
            // A full backlog (or a signal) is no verdict: wait for room as any connect would.
            if (e != EAGAIN && e != EINTR) {
                co_return OpenRpcError::connection_error(
                    "Failed to connect to " + socket_path + ": " +
                    os_error_text(boost::system::error_code(e, boost::system::system_category())));
            }
        }
    }
    auto probe = co_await connect_unix(socket_path);
    if (!probe) co_return std::move(probe).error();
    boost::system::error_code ignored;
    probe.value().close(ignored);
    co_return Unit{};
}

}  // namespace zarn::openrpc
