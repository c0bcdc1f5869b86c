#include "openrpc/unix_connection.hpp"

#include <unistd.h>

#include <boost/asio/detail/socket_ops.hpp>
#include <boost/version.hpp>
#include <utility>

namespace zarn::openrpc {

namespace {

namespace local = boost::asio::local;

// Asio's socket, told two things it cannot see for itself of a descriptor made here: that it is
// non-blocking already (Asio would otherwise make it so, one ioctl, before its first operation)
// and that it has no duplicate (Asio would otherwise take it out of the event loop's set before
// closing it, one epoll_ctl, where the close itself does that).
// Both are Asio's internals, not its interface. Before moving to another Boost, re-check that
// the implementation still keeps `state_` with `internal_non_blocking` and `possible_dup`
// (detail/socket_ops.hpp), that they still mean what is said above where they are read
// (detail/impl/socket_ops.ipp, detail/impl/reactive_socket_service_base.ipp), and that assign
// sets nothing else that a descriptor made here would need; then move the version here and in
// CMakeLists.txt.
static_assert(BOOST_VERSION == 108100, "OwnSocket writes Asio's private socket state: re-check it");
class OwnSocket : public UnixSocket {
  public:
    OwnSocket(const boost::asio::any_io_executor& executor, int fd, boost::system::error_code& ec)
        : UnixSocket(executor) {
        assign(local::stream_protocol(), fd, ec);
        if (ec) return;
        namespace ops = boost::asio::detail::socket_ops;
        auto& state = impl_.get_implementation().state_;
        state =
            static_cast<ops::state_type>((state | ops::internal_non_blocking) & ~ops::possible_dup);
    }
};

}  // namespace

UnixConnection::UnixConnection(UnixConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), socket_(std::move(other.socket_)) {
    other.socket_.reset();
}

UnixConnection::~UnixConnection() {
    if (!socket_ && fd_ >= 0) ::close(fd_);
}

boost::system::error_code UnixConnection::join(const boost::asio::any_io_executor& executor) {
    boost::system::error_code ec;
    if (socket_) return ec;
    OwnSocket socket(executor, fd_, ec);
    // When refused, the descriptor stays this object's, to be closed by it.
    if (!ec) socket_.emplace(std::move(socket));
    return ec;
}

}  // namespace zarn::openrpc
