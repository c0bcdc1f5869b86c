/*
 * Counts the connection as opened, then either hands it to serve_quickly and returns at once, or
 * runs serve_stream in this coroutine until the connection ends.
 */
#include "http/connection.hpp"

#include "base/fast_paths.hpp"
#include "http/serve_stream.hpp"
#if ZARN_FAST_PATHS
#include "http/quick_answer.hpp"
#endif

namespace zarn::http {

boost::asio::awaitable<void> serve_connection(boost::asio::local::stream_protocol::socket socket,
                                              std::shared_ptr<const Routes> routes) {
    if (Traffic* traffic = routes->traffic()) traffic->connection_opened();
#if ZARN_FAST_PATHS
    // The idle connection tells of its close (http/quick_answer.cpp).
    serve_quickly(std::move(socket), std::move(routes));
    co_return;
#else
    // The destructor counts the close on every way out of the coroutine, including destruction of
    // a suspended frame.
    struct Closed {
        Traffic* traffic;
        ~Closed() {
            if (traffic) traffic->connection_closed();
        }
    } closed{routes->traffic()};
    co_await serve_stream(socket, *routes);
    boost::system::error_code ignored;
    socket.close(ignored);
#endif
}

}  // namespace zarn::http
