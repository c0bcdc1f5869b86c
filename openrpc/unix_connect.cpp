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

#include "base/os_error.hpp"
#include "base/unix_address.hpp"
#include "base/use_tuple.hpp"

namespace zarn::openrpc {

namespace local = boost::asio::local;

boost::asio::awaitable<RpcResult<local::stream_protocol::socket>> connect_unix(
    const std::string& socket_path) {
    local::stream_protocol::socket socket(co_await boost::asio::this_coro::executor);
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
    if (ec) {
        co_return OpenRpcError::connection_error("Failed to connect to " + socket_path + ": " +
                                                 base::os_error_text(ec.value()));
    }
    co_return std::move(socket);
}

boost::asio::awaitable<RpcResult<Unit>> probe_unix(const std::string& socket_path) {
    if (const auto address = base::unix_path_address(socket_path)) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            const int rc = ::connect(fd, address->get(), address->length);
            const int e = rc == 0 ? 0 : errno;
            ::close(fd);
            if (rc == 0) co_return Unit{};
            // A full backlog (or a signal) is no verdict: wait for room as any connect would.
            if (e != EAGAIN && e != EINTR) {
                co_return OpenRpcError::connection_error("Failed to connect to " + socket_path +
                                                         ": " + base::os_error_text(e));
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
