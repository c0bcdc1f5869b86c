#include "openrpc/unix_connect.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/os_error.hpp"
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

// The two connects a call makes: the probe, which closes at once, and the exchange's, which the
// exchange then writes on.
asio::awaitable<RpcResult<Unit>> connect_and_send(const std::string& path) {
    auto connected = co_await connect_unix(path);
    if (!connected) co_return std::move(connected).error();
    if (::send(connected.value().native_handle(), "x", 1, MSG_NOSIGNAL) != 1)
        co_return OpenRpcError::connection_error("send: " + std::to_string(errno));
    co_return Unit{};
}

struct Way {
    const char* name;
    asio::awaitable<RpcResult<Unit>> (*connect)(const std::string& path);
    std::string_view received;  // what the listener reads from the connection
};
const Way ways[] = {
    {"probe", probe_unix, ""},
    {"connect", connect_and_send, "x"},
};

// A listener whose queue is full: a backlog of 0 holds one connection, and the next connect
// would have to wait.
class FullQueueTest : public UnixConnectTest {
  protected:
    FullQueueTest() {
        UnixSocket{io};  // the event loop's own descriptors exist before counting
    }
    ~FullQueueTest() override {
        if (filler >= 0) ::close(filler);
    }

    // Fills the queue of a new listener for `way`, then starts its connect and gives it the time
    // of several tries; `fds_before` is what the process held before the connect started. False
    // (the test skips) when this kernel holds more than one connection at a backlog of 0.
    bool start_waiting(const Way& way) {
        at = dir.file(std::string(way.name) + ".sock");
        listener.emplace(at, 0);
        if (filler >= 0) ::close(filler);
        filler = connect_raw(at);
        if (filler < 0) throw std::runtime_error("cannot connect to " + at);
        if (const int more = connect_raw(at); more >= 0) {
            ::close(more);
            return false;
        }
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_FALSE(try_probe_unix(at));
        EXPECT_FALSE(try_connect_unix(at));

        fds_before = testing::open_fd_count();
        result.reset();
        asio::co_spawn(
            io,
            [this, task = way.connect(at)]() mutable -> asio::awaitable<void> {
                result.emplace(co_await std::move(task));
            },
            asio::bind_cancellation_slot(cancel.slot(), [](std::exception_ptr e) {
                if (e) std::rethrow_exception(e);
            }));
        // A connect that does not wait has ended by then.
        io.run_for(std::chrono::milliseconds(30));
        return true;
    }

    // Makes room for one connection.
    void take_filler() {
        const int accepted = listener->accept();
        ASSERT_GE(accepted, 0);
        ::close(accepted);
    }

    void run_until_done() {
        while (!result && io.run_one() != 0) {
        }
        io.restart();
    }

    std::string at;
    std::optional<Listener> listener;
    int filler = -1;
    std::size_t fds_before = 0;
    std::optional<RpcResult<Unit>> result;
    asio::cancellation_signal cancel;
};

constexpr std::string_view no_backlog_of_0 =
    "this kernel holds more than one connection at a backlog of 0";

TEST_F(FullQueueTest, TheConnectWaitsForRoomAndThenConnects) {
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (!start_waiting(way)) GTEST_SKIP() << no_backlog_of_0;
        EXPECT_FALSE(result) << "the connect did not wait for room";
        take_filler();
        run_until_done();
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->ok()) << result->error().message();

        // The call's connection is the one the listener finds next, with what was sent on it.
        const int peer = listener->accept_queued();
        ASSERT_GE(peer, 0) << "the connect reported success without connecting";
        std::string got;
        char buffer[16];
        for (ssize_t n; (n = ::read(peer, buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        EXPECT_EQ(got, way.received);
        ::close(peer);
    }
}

TEST_F(FullQueueTest, CancellingTheWaitEndsItAtOnceAndLeavesNoDescriptor) {
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (!start_waiting(way)) GTEST_SKIP() << no_backlog_of_0;
        ASSERT_FALSE(result);
        cancel.emit(asio::cancellation_type::terminal);
        // Nothing left to wait for: what is ready to run ends the call.
        io.poll();
        ASSERT_TRUE(result) << "the cancelled connect still waits";
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error().kind(), OpenRpcError::Kind::ConnectionError);
        EXPECT_EQ(result->error().message(),
                  "Failed to connect to " + at + ": " + base::os_error_text(ECANCELED));
        EXPECT_EQ(testing::open_fd_count(), fds_before);

        // With room again, no try is left to take it.
        take_filler();
        io.restart();
        io.run();
        io.restart();
        EXPECT_EQ(listener->accept_queued(), -1);
    }
}

TEST_F(FullQueueTest, AListenerThatGoesAwayMeanwhileRefusesTheWaitingConnect) {
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (!start_waiting(way)) GTEST_SKIP() << no_backlog_of_0;
        ASSERT_FALSE(result);
        listener.reset();  // the socket file stays, with nobody listening
        run_until_done();
        ASSERT_TRUE(result);
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error().message(),
                  "Failed to connect to " + at + ": " + base::os_error_text(ECONNREFUSED));
    }
}

}  // namespace
}  // namespace zarn::openrpc
