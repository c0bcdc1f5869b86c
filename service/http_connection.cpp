#include "service/http_connection.hpp"

#include "service/http_connection_impl.hpp"

namespace zarn::service {

boost::asio::awaitable<void> serve_connection(boost::asio::local::stream_protocol::socket socket,
                                              std::shared_ptr<const Router> router) {
    co_await http_detail::serve_stream(socket, *router);
}

}  // namespace zarn::service
