/*
 * Creates a listening Unix socket at a path and later takes its file away again. Binding clears a
 * leftover socket file, opens, binds and listens on a raw descriptor, then hands that to an Asio
 * acceptor. The device and inode seen at the path after binding are kept, and removal compares
 * them with what lies there by then.
 */
#include "http/listener.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/os_error.hpp"
#include "base/quoted.hpp"
#include "base/unix_address.hpp"

namespace zarn::http {

namespace {

void remove_stale_socket(const std::string& path) {
    struct stat st {};
    // `lstat` does not follow links, so a symbolic link to a socket is left in place.
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
}

}  // namespace

Result<UnixListener, base::Error> UnixListener::bind(const boost::asio::any_io_executor& executor,
                                                     const std::string& path) {
    remove_stale_socket(path);
    const auto address = base::unix_path_address(path);
    if (!address) return base::Error{"invalid input: path must be shorter than SUN_LEN"};

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return base::os_error("cannot create the listening socket", errno);
    if (::bind(fd, address->get(), address->length) != 0) {
        // Saved first, as `close` may change `errno`.
        const int e = errno;
        ::close(fd);
        return base::os_error("cannot bind " + base::quoted_path(path), e);
    }
    // The kernel caps the backlog at its own maximum.
    if (::listen(fd, INT_MAX) != 0) {
        const int e = errno;
        ::close(fd);
        return base::os_error("cannot listen on " + base::quoted_path(path), e);
    }
    struct stat st {};
    // Taken from the path, since `fstat` on the descriptor would describe the socket and not its
    // file.
    if (::lstat(path.c_str(), &st) != 0) st = {};

    Acceptor acceptor(executor);
    boost::system::error_code ec;
    // From here the acceptor owns `fd`; only if this fails must it be closed by hand.
    acceptor.assign(boost::asio::local::stream_protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        return base::Error{"cannot use the listening socket: " + ec.message()};
    }
    return UnixListener(std::move(acceptor), path, st.st_dev, st.st_ino);
}

void UnixListener::remove_socket_file() const {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == device_ &&
        st.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
}

}  // namespace zarn::http
