/*
 * Exercises the non-blocking Unix socket connect against real listeners in a temporary directory,
 * from the connect through joining the event loop to the close. try_connect_unix yields a
 * connection that owns a descriptor but belongs to no event loop until join(), after which its
 * socket serves asynchronous reads and writes. Descriptor counts taken around a scope show that
 * both the joined and the unjoined form close what they opened. The last test covers an attempt
 * that cannot be settled at once.
 */
#include "openrpc/unix_connect.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "base/unix_address.hpp"
#include "openrpc/fake_backend.hpp"

namespace zarn::openrpc {
namespace {

namespace asio = boost::asio;
using testing::Listener;

// A connection left waiting in the backlog, or -1 with errno when the connect failed.
int connect_raw(const std::string& path) {
    const auto address = base::unix_path_address(path);
    // Without SOCK_NONBLOCK a connect to a full backlog would block here instead of failing with
    // EAGAIN, which the backlog test needs to see.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::connect(fd, address->get(), address->length) == 0) return fd;
    // close() may overwrite errno, so the connect's own error is kept across it.
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
}

class UnixConnectTest : public ::testing::Test {
  protected:
    asio::io_context io;
    testing::TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string path = dir.file("backend.sock");
};

TEST_F(UnixConnectTest, ConnectedAtOnceTheSocketCarriesBytesBothWaysAndClosesWhole) {
    Listener listener(path, 8);
    UnixSocket{io};  // the event loop's own descriptors exist before counting
    const std::size_t fds_before = testing::open_fd_count();
    {
        auto connected = try_connect_unix(path);
        // Two layers: the outer one is empty when the attempt could not be settled at once, the
        // inner one is the outcome.
        ASSERT_TRUE(connected);
        ASSERT_TRUE(*connected);
        UnixConnection& connection = connected->value();
        EXPECT_FALSE(connection.joined());
        ASSERT_FALSE(connection.join(io.get_executor()));
        ASSERT_TRUE(connection.joined());
        UnixSocket& socket = connection.socket();
        const int peer = listener.accept();
        ASSERT_GE(peer, 0);
        ASSERT_EQ(::write(peer, "pong", 4), 4);

        std::string got(4, '\0');
        std::size_t read = 0;
        boost::system::error_code ec;
        asio::async_read(socket, asio::buffer(got),
                         [&](boost::system::error_code e, std::size_t n) { ec = e, read = n; });
        asio::async_write(socket, asio::buffer("ping", 4), [](auto, auto) {});
        // Returns once both handlers have run, so ec and read are final and "ping" has been sent
        // before the peer is read below.
        io.run();
        EXPECT_FALSE(ec);
        EXPECT_EQ(got.substr(0, read), "pong");
        char sent[4];
        EXPECT_EQ(::read(peer, sent, 4), 4);
        EXPECT_EQ(std::string_view(sent, 4), "ping");
        ::close(peer);
    }
    EXPECT_EQ(testing::open_fd_count(), fds_before);
}

TEST_F(UnixConnectTest, AConnectionThatNeverJoinsTheEventLoopClosesItsDescriptor) {
    Listener listener(path, 8);
    const std::size_t fds_before = testing::open_fd_count();
    {
        auto connected = try_connect_unix(path);
        ASSERT_TRUE(connected && *connected);
        UnixConnection moved(std::move(connected->value()));
        // One more, not two: the move hands the descriptor over, and the listener's end has none
        // until accept() is called.
        EXPECT_EQ(testing::open_fd_count(), fds_before + 1);
    }
    EXPECT_EQ(testing::open_fd_count(), fds_before);
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    char byte;
    EXPECT_EQ(::read(peer, &byte, 1), 0);  // the end, not a hang
    ::close(peer);
}

TEST_F(UnixConnectTest, FullBacklogIsNoVerdictTheConnectWaitsInstead) {
    // A backlog of 0 holds one connection; the next finds it full.
    Listener listener(path, 0);
    const int waiting = connect_raw(path);
    ASSERT_GE(waiting, 0);
    const int refused = connect_raw(path);
    const int refusal = errno;
    if (refused >= 0) {
        ::close(refused);
        ::close(waiting);
        GTEST_SKIP() << "this kernel does not hold a Unix backlog of 0 to one connection";
    }
    ASSERT_EQ(refusal, EAGAIN);

    EXPECT_FALSE(try_probe_unix(path));
    EXPECT_FALSE(try_connect_unix(path));
    // probe_unix falls back to connect_unix, which waits for the socket as any connect does,
    // and comes back rather than failing on the full backlog.
    auto probe = testing::run_task(io, probe_unix(path));
    EXPECT_TRUE(probe.ok()) << probe.error().message();
    ::close(waiting);
}

}  // namespace
}  // namespace zarn::openrpc
