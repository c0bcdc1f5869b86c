#include "openrpc/unix_connection.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/error.hpp>
#include <boost/version.hpp>
#include <cerrno>
#include <utility>

#include "base/fast_paths.hpp"

namespace zarn::openrpc {

namespace {

namespace asio = boost::asio;
namespace local = boost::asio::local;
using boost::system::error_code;

// Reads wait-free take this much of a part before the rest goes through the event loop.
constexpr std::size_t most_read_at_once = 131'072;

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

// Reads what `fd` holds without waiting: the bytes read, eof at the end, or would_block.
std::size_t receive_now(int fd, asio::mutable_buffer into, error_code& ec) {
    for (;;) {
        const ssize_t n = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
            ec = asio::error::eof;
            return 0;
        }
        if (errno == EINTR) continue;
        ec.assign(errno, boost::system::system_category());
        return 0;
    }
}

// Sends what the socket takes of `parts` without waiting, consuming it from them; `ec` is
// would_block when the rest must wait for room.
void send_now(int fd, std::span<asio::const_buffer> parts, error_code& ec) {
    for (;;) {
        iovec vectors[UnixConnection::most_send_parts];
        std::size_t count = 0;
        for (const auto& part : parts) {
            if (part.size() == 0 || count == UnixConnection::most_send_parts) continue;
            vectors[count].iov_base = const_cast<void*>(part.data());
            vectors[count].iov_len = part.size();
            ++count;
        }
        if (count == 0) return;
        msghdr message{};
        message.msg_iov = vectors;
        message.msg_iovlen = count;
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0) {
            const int e = errno;
            if (e == EINTR) continue;
            ec.assign(e, boost::system::system_category());
            return;
        }
        std::size_t left = static_cast<std::size_t>(n);
        for (auto& part : parts) {
            const std::size_t taken = std::min(left, part.size());
            part += taken;
            left -= taken;
        }
    }
}

}  // namespace

UnixConnection::UnixConnection(UnixConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      read_at_once_(other.read_at_once_),
      socket_(std::move(other.socket_)) {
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

error_code UnixConnection::send_all_or_join(const asio::any_io_executor& executor,
                                            std::span<asio::const_buffer> parts) {
    error_code ec;
    if (!base::fast_paths || socket_) {
        if (auto join_ec = join(executor)) return join_ec;
        return asio::error::would_block;
    }
    send_now(fd_, parts, ec);
    if (ec == asio::error::would_block) {
        if (auto join_ec = join(executor)) return join_ec;
    }
    return ec;
}

std::size_t UnixConnection::read_some_or_join(const asio::any_io_executor& executor,
                                              asio::mutable_buffer into, error_code& ec) {
    if (!base::fast_paths || socket_) {
        ec = join(executor);
        if (!ec) ec = asio::error::would_block;
        return 0;
    }
    const std::size_t n = receive_now(fd_, into, ec);
    if (ec == asio::error::would_block) {
        if (auto join_ec = join(executor)) ec = join_ec;
    } else if (!ec && (read_at_once_ += n) >= most_read_at_once) {
        if (auto join_ec = join(executor)) {
            ec = join_ec;
            return 0;
        }
    }
    return n;
}

}  // namespace zarn::openrpc
