// A request whose handler fails, over a real socket pair: however it fails (an exception in its
// own code, or one thrown where it starts an operation, which destroys its task unfinished), the
// client gets a 503 and the connection closes, and the worker loop goes on serving others.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <new>
#include <string>

#include "http/serve_stream.hpp"

namespace zarn::http {
namespace {

using boost::asio::local::stream_protocol;

// An operation whose start fails as when memory for it runs out.
struct StartFails {
    template <class Handler>
    void operator()(Handler&&) const {
        throw std::bad_alloc();
    }
};

// "/throws" and "/start-fails" fail in their task, "/immediate-throws" while answering at once;
// "/waits" waits an hour, and tells whether it was cancelled.
boost::asio::awaitable<HttpResponse> fail_or_wait(HttpRequest& request,
                                                  std::shared_ptr<bool> waiting_cancelled) {
    const std::string path(request.path());
    if (path == "/throws") throw std::bad_alloc();
    if (path == "/start-fails") {
        // Not at once: the task has been running on its own before the start that fails.
        co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                   boost::asio::use_awaitable);
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
            StartFails{}, boost::asio::use_awaitable);
    }
    if (path == "/waits") {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                        std::chrono::hours(1));
        auto [ec] = co_await timer.async_wait(base::use_tuple);
        *waiting_cancelled = ec == boost::asio::error::operation_aborted;
    }
    HttpResponse response;
    response.body = "fine";
    co_return response;
}

struct FailingRoutes {
    std::shared_ptr<bool> waiting_cancelled = std::make_shared<bool>(false);
    Routes routes{Routes::Table{
        {{{}, "/immediate-throws", std::nullopt, ImmediateHandler([](HttpRequest&) -> HttpResponse {
              throw std::bad_alloc();
          })}},
        AwaitingHandler([cancelled = waiting_cancelled](HttpRequest& request) {
            return fail_or_wait(request, cancelled);
        }),
        {},
        {}}};
};

// The worker's own loop: what leaves a handler is reported and the context runs on.
void run_on_through_failures(boost::asio::io_context& context) {
    for (;;) {
        try {
            context.run_for(std::chrono::seconds(30));
            return;
        } catch (...) {
        }
    }
}

// The connection's task owns its socket, as in the service.
boost::asio::awaitable<void> serve_owned(stream_protocol::socket socket, const Routes& routes) {
    co_await serve_stream(socket, routes);
}

struct Connection {
    boost::asio::io_context& context;
    int client = -1;
    int server = -1;

    explicit Connection(boost::asio::io_context& io) : context(io) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        server = fds[0];
        client = fds[1];
    }
    ~Connection() {
        if (client >= 0) ::close(client);
    }
    void serve(const FailingRoutes& failing) {
        boost::asio::co_spawn(
            context,
            serve_owned(stream_protocol::socket(context, stream_protocol(), server),
                        failing.routes),
            boost::asio::detached);
    }
    void send(const std::string& bytes) const {
        ASSERT_EQ(::send(client, bytes.data(), bytes.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
    }
    // All the server sent until it closed (the context has run out of work by then).
    std::string received() const {
        std::string out;
        char chunk[4096];
        ::fcntl(client, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::recv(client, chunk, sizeof chunk, 0)) > 0;)
            out.append(chunk, static_cast<std::size_t>(n));
        return out;
    }
};

TEST(RequestFailure, EndsWithA503AndACloseHoweverTheHandlerFails) {
    for (const char* path : {"/throws", "/start-fails", "/immediate-throws"}) {
        SCOPED_TRACE(path);
        boost::asio::io_context context;
        FailingRoutes routes;
        Connection failing(context);
        Connection healthy(context);
        failing.serve(routes);
        healthy.serve(routes);
        // Pipelined: the second request is never read, since the connection ends.
        failing.send(std::string("GET ") + path + " HTTP/1.1\r\nhost: x\r\n\r\n" +
                     "GET /after HTTP/1.1\r\nhost: x\r\n\r\n");
        healthy.send("GET /fine HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n");
        ::shutdown(failing.client, SHUT_WR);
        ::shutdown(healthy.client, SHUT_WR);
        run_on_through_failures(context);

        const std::string out = failing.received();
        EXPECT_EQ(out.rfind("HTTP/1.1 503 ", 0), 0u) << out;
        EXPECT_NE(out.find("connection: close\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\r\n\r\nFailed to handle the request"), std::string::npos) << out;
        EXPECT_EQ(out.find("HTTP/1.1", 1), std::string::npos) << out;
        EXPECT_EQ(healthy.received().rfind("HTTP/1.1 200 ", 0), 0u);
    }
}

TEST(RequestFailure, AClientLeavingStillCancelsTheGuardedHandler) {
    boost::asio::io_context context;
    FailingRoutes routes;
    Connection connection(context);
    connection.serve(routes);
    connection.send("GET /waits HTTP/1.1\r\nhost: x\r\n\r\n");
    context.run_for(std::chrono::milliseconds(50));
    ::close(std::exchange(connection.client, -1));
    run_on_through_failures(context);
    EXPECT_TRUE(*routes.waiting_cancelled);
}

TEST(RequestFailure, AHandlerStillWaitingWhenItsContextEndsIsOnlyDestroyed) {
    auto router = std::make_unique<FailingRoutes>();
    auto context = std::make_unique<boost::asio::io_context>();
    Connection connection(*context);
    connection.serve(*router);
    connection.send("GET /waits HTTP/1.1\r\nhost: x\r\n\r\n");
    context->run_for(std::chrono::milliseconds(50));
    context.reset();  // must neither crash nor answer
    EXPECT_EQ(connection.received(), "");
    EXPECT_FALSE(*router->waiting_cancelled);
}

}  // namespace
}  // namespace zarn::http
