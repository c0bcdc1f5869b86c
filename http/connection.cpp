#include "http/connection.hpp"

#include "base/fast_paths.hpp"
#include "http/serve_stream.hpp"
#if ZARN_FAST_PATHS
#include "http/quick_answer.hpp"
#endif

namespace zarn::http {

boost::asio::awaitable<void> serve_connection(boost::asio::local::stream_protocol::socket socket,
                                              std::shared_ptr<const Routes> routes) {
#if ZARN_FAST_PATHS
    serve_quickly(std::move(socket), std::move(routes));
    co_return;
#else
    co_await serve_stream(socket, *routes);
#endif
}

}  // namespace zarn::http
