#include "http/connection.hpp"

#include <sys/socket.h>

#include <array>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "base/recycled.hpp"
#include "base/report_failure.hpp"
#include "http/quick_answer.hpp"
#include "http/serve_stream.hpp"
#include "http/slot_pool.hpp"

namespace zarn::http {

namespace {

using boost::asio::local::stream_protocol;

// All a connection keeps while it waits for its next request: no coroutine frame and no read
// buffer, so that idle connections cost little more than their socket.
struct IdleConnection {
    stream_protocol::socket socket;
    std::shared_ptr<const Router> router;
};

// The idle state and the wait that watches it live in slots of their own, apart from the
// allocator's short-lived blocks, so that their pages go back to the system once the
// connections that held them have closed.
constexpr std::size_t idle_slot_bytes = 112;
constexpr std::size_t wait_slot_bytes = 160;
using IdleAllocator = SlotAllocator<IdleConnection, idle_slot_bytes>;
static_assert(sizeof(IdleConnection) <= idle_slot_bytes);

struct IdleDeleter {
    void operator()(IdleConnection* connection) const noexcept {
        connection->~IdleConnection();
        IdleAllocator().deallocate(connection, 1);
    }
};
using IdlePtr = std::unique_ptr<IdleConnection, IdleDeleter>;

IdlePtr make_idle(stream_protocol::socket socket, std::shared_ptr<const Router> router) {
    IdleAllocator allocator;
    IdleConnection* memory = allocator.allocate(1);
    return IdlePtr(new (memory) IdleConnection{std::move(socket), std::move(router)});
}

void await_next_request(IdlePtr connection);
void wait_until_readable(IdlePtr connection);

// A burst's read buffer is a spare of the thread's while the connection waits.
using SpareBuffers = base::Recycled<boost::beast::flat_buffer>;

// Serves the requests that follow one another without a pause, then goes back to waiting.
// `buffer` holds the first bytes of the first request.
boost::asio::awaitable<void> serve_burst(IdlePtr connection, boost::beast::flat_buffer buffer) {
    const bool idle = co_await serve_until_idle(connection->socket, buffer, *connection->router);
    SpareBuffers::give_back(std::move(buffer));
    if (idle) await_next_request(std::move(connection));
}

// Sends what a quick answer could not, then waits for the next request as after any other.
boost::asio::awaitable<void> finish_answer(IdlePtr connection, std::string rest) {
    auto [ec, n] = co_await boost::asio::async_write(connection->socket, boost::asio::buffer(rest),
                                                     base::use_tuple);
    if (!ec) await_next_request(std::move(connection));
}

// What ended a wait: the bytes are read at once, so that a connection its peer has closed ends
// here, without a task or a buffer; the commonest requests are answered here too, and the
// connection goes back to waiting without ever having had a task. Any other request starts its
// task with its first bytes in hand (the read its task would have begun with).
void read_for_quick_answer(IdlePtr connection) {
    std::array<char, 8192> bytes;
    ssize_t n;
    do {
        n = ::recv(connection->socket.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        wait_until_readable(std::move(connection));
        return;
    }
    if (n <= 0) return;  // the peer closed, or the connection broke
    const auto size = static_cast<std::size_t>(n);
    auto answer = send_quick_answer(connection->socket.native_handle(), *connection->router,
                                    std::string_view(bytes.data(), size));
    switch (answer.outcome) {
        case QuickAnswer::Outcome::sent:
            await_next_request(std::move(connection));
            return;
        case QuickAnswer::Outcome::partly_sent: {
            auto executor = connection->socket.get_executor();
            boost::asio::co_spawn(executor,
                                  finish_answer(std::move(connection), std::move(answer.rest)),
                                  base::ReportFailure{"connection"});
            return;
        }
        case QuickAnswer::Outcome::failed:
            return;
        case QuickAnswer::Outcome::not_taken:
            break;
    }
    boost::beast::flat_buffer buffer = SpareBuffers::take();
    std::memcpy(buffer.prepare(size).data(), bytes.data(), size);
    buffer.commit(size);
    auto executor = connection->socket.get_executor();
    boost::asio::co_spawn(executor, serve_burst(std::move(connection), std::move(buffer)),
                          base::ReportFailure{"connection"});
}

// After an answer, the next request is looked for once the connections already ready have had
// their turn: under load it has mostly arrived by then and is read at once, without the
// reactor's wait and the re-arming of the socket that every wait costs (one epoll_ctl).
void await_next_request(IdlePtr connection) {
    auto executor = connection->socket.get_executor();
    boost::asio::post(executor, [connection = std::move(connection)]() mutable {
        read_for_quick_answer(std::move(connection));
    });
}

void wait_until_readable(IdlePtr connection) {
    stream_protocol::socket& socket = connection->socket;
    socket.async_wait(stream_protocol::socket::wait_read,
                      boost::asio::bind_allocator(SlotAllocator<void, wait_slot_bytes>(),
                                                  [connection = std::move(connection)](
                                                      boost::system::error_code ec) mutable {
                                                      if (ec) return;
                                                      read_for_quick_answer(std::move(connection));
                                                  }));
}

}  // namespace

boost::asio::awaitable<void> serve_connection(stream_protocol::socket socket,
                                              std::shared_ptr<const Router> router) {
    await_next_request(make_idle(std::move(socket), std::move(router)));
    co_return;
}

}  // namespace zarn::http
