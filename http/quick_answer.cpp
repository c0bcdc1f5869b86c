#include "base/fast_paths.hpp"
#if ZARN_FAST_PATHS

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>

#include "base/recycled.hpp"
#include "base/report_failure.hpp"
#include "http/quick_answer.hpp"
#include "http/request_parser.hpp"
#include "http/response_head.hpp"
#include "http/routes.hpp"
#include "http/serve_stream.hpp"
#include "http/slot_pool.hpp"

namespace zarn::http {

namespace {

using boost::beast::http::verb;

// Only these are looked at here; the rest, POSTs mostly, wait on something or carry a body, and
// go to the connection's task unread, so that it reads them once.
bool may_be_quick(std::string_view bytes) {
    return bytes.starts_with("GET ") || bytes.starts_with("HEAD ") || bytes.starts_with("OPTIONS ");
}

// What goes on the wire: the head, then the body (none for HEAD), which lies in `owned` or in
// a response the routes keep.
struct Answer {
    std::string head;
    std::string owned;
    const HttpResponse* fixed = nullptr;
    bool without_body = false;
    unsigned status = 200;

    std::string_view body() const {
        if (without_body) return {};
        return fixed ? std::string_view(fixed->body) : std::string_view(owned);
    }
};

// Parses `bytes` into `incoming` and routes the request once its head is whole; the answer, when
// it can be sent at once. `used` is what the parser took.
std::optional<Answer> answer_for(const Routes& routes, IncomingRequest& incoming,
                                 std::string_view bytes, std::size_t& used) {
    RequestParser& parser = incoming.parser;
    used = parser.put_head(bytes, incoming.head_error);
    const boost::beast::error_code& ec = incoming.head_error;
    if (ec || parser.refusal() != RequestParser::Refusal::none) return std::nullopt;
    incoming.route(routes);
    // Anything but a whole head without a body and with nothing after it is the task's: a
    // pipelined request, one with a body; the layer closes after answering one that does not
    // keep the connection, with a lingering close of its own.
    if (incoming.failure || !parser.is_done() || used != bytes.size() || !parser.keep_alive())
        return std::nullopt;
    const HttpRequest& request = incoming.request;
    const bool is_head = request.method == verb::head;
    Routed& routed = *incoming.routed;
    if (routed.kind == Routed::Kind::fixed) {
        return Answer{response_head(routed.fixed(), true, request.version),
                      {},
                      &routed.fixed(),
                      is_head,
                      routed.fixed().status};
    }
    if (routed.kind == Routed::Kind::awaiting) return std::nullopt;
    if (routed.kind == Routed::Kind::immediate) {
        try {
            routes.answer_now(routed, incoming.request);
        } catch (...) {
            // The task tells of it, as of every failed request.
            incoming.failure = std::current_exception();
            return std::nullopt;
        }
    }
    HttpResponse& response = *routed.answer;
    return Answer{response_head(response, true, request.version), std::move(response.body), nullptr,
                  is_head, response.status};
}

}  // namespace

QuickAnswer send_quick_answer(int socket, const Routes& routes, IncomingPtr& incoming,
                              std::string_view bytes) {
    QuickAnswer answer;
    if (!may_be_quick(bytes)) return answer;
    std::optional<Answer> ready;
    try {
        ready = answer_for(routes, *incoming, bytes, answer.used);
    } catch (const std::exception&) {
        // Memory ran out while the head was read, or the answer built: the task reads the request
        // afresh from the same bytes and reports a failure the way every task does.
        incoming = take_incoming();
        answer.used = 0;
        return answer;
    }
    if (!ready) return answer;

    const std::string& head = ready->head;
    const std::string_view body = ready->body();
    routes.tell_answered(incoming->request, ready->status, body.size());
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                      {const_cast<char*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = body.empty() ? 1 : 2;
    ssize_t sent;
    do {
        sent = ::sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        answer.outcome = QuickAnswer::Outcome::failed;
        return answer;
    }
    const std::size_t done = sent < 0 ? 0 : static_cast<std::size_t>(sent);
    if (done == head.size() + body.size()) {
        answer.outcome = QuickAnswer::Outcome::sent;
        return answer;
    }
    answer.outcome = QuickAnswer::Outcome::partly_sent;
    if (done < head.size()) {
        answer.rest.reserve(head.size() - done + body.size());
        answer.rest.append(head, done);
        answer.rest.append(body);
    } else {
        answer.rest.assign(body.substr(done - head.size()));
    }
    return answer;
}

namespace {

using boost::asio::local::stream_protocol;

// All a connection keeps while it waits for its next request: no coroutine frame and no read
// buffer, so that idle connections cost little more than their socket.
struct IdleConnection {
    stream_protocol::socket socket;
    std::shared_ptr<const Routes> routes;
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
        // The connection ends here, however it ended; the routes it held still count.
        std::shared_ptr<const Routes> routes = std::move(connection->routes);
        connection->~IdleConnection();
        if (Traffic* traffic = routes->traffic()) traffic->connection_closed();
        IdleAllocator().deallocate(connection, 1);
    }
};
using IdlePtr = std::unique_ptr<IdleConnection, IdleDeleter>;

IdlePtr make_idle(stream_protocol::socket socket, std::shared_ptr<const Routes> routes) {
    IdleAllocator allocator;
    IdleConnection* memory = allocator.allocate(1);
    return IdlePtr(new (memory) IdleConnection{std::move(socket), std::move(routes)});
}

void await_next_request(IdlePtr connection);
void wait_until_readable(IdlePtr connection);

// A burst's read buffer is a spare of the thread's while the connection waits.
using SpareBuffers = base::Recycled<boost::beast::flat_buffer>;

// Serves the requests that follow one another without a pause, then goes back to waiting.
// `first` is the first request as far as it was read, `buffer` the bytes after that.
boost::asio::awaitable<void> serve_burst(IdlePtr connection, IncomingPtr first,
                                         boost::beast::flat_buffer buffer) {
    const bool idle = co_await serve_until_idle(connection->socket, buffer, *connection->routes,
                                                std::move(first));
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
// task with what was read of it in hand: the request as far as it was parsed, the bytes after.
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
    IncomingPtr incoming = take_incoming();
    auto answer = send_quick_answer(connection->socket.native_handle(), *connection->routes,
                                    incoming, std::string_view(bytes.data(), size));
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
    const std::size_t rest = size - answer.used;
    if (rest != 0) {
        std::memcpy(buffer.prepare(rest).data(), bytes.data() + answer.used, rest);
        buffer.commit(rest);
    }
    auto executor = connection->socket.get_executor();
    boost::asio::co_spawn(
        executor, serve_burst(std::move(connection), std::move(incoming), std::move(buffer)),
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

void serve_quickly(stream_protocol::socket socket, std::shared_ptr<const Routes> routes) {
    await_next_request(make_idle(std::move(socket), std::move(routes)));
}

}  // namespace zarn::http

#endif
