#include "service/http_connection.hpp"

#include <malloc.h>

#include "service/http_connection_impl.hpp"

namespace zarn::service {

namespace {

// Connections open on this worker thread, and the most at once since memory was last trimmed.
// A connection task runs on one worker thread from start to end, so no lock is needed.
struct ThreadConnections {
    std::size_t open = 0;
    std::size_t peak = 0;
};
thread_local ThreadConnections connections;

// Once this many connections at once on one thread have all closed, the allocator is asked to
// give the free pages back to the system: small blocks freed one by one never make it do so.
constexpr std::size_t trim_after_peak = 256;

void connection_closed() {
    --connections.open;
    if (connections.open == 0 && connections.peak >= trim_after_peak) {
        connections.peak = 0;
#ifdef __GLIBC__
        ::malloc_trim(0);
#endif
    }
}

}  // namespace

boost::asio::awaitable<void> serve_connection(boost::asio::local::stream_protocol::socket socket,
                                              std::shared_ptr<const Router> router) {
    if (++connections.open > connections.peak) connections.peak = connections.open;
    co_await http_detail::serve_stream(socket, *router);
    connection_closed();
}

}  // namespace zarn::service
