#include "openrpc/unix_connect.hpp"

#include <sys/un.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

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

}  // namespace zarn::openrpc
