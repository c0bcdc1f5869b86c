#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <cstddef>
#include <memory>

#include "service/router.hpp"

namespace zarn::service {

// Limits of the HTTP/1.1 layer.
inline constexpr std::size_t max_request_head_bytes = 417'792;   // larger: 431
inline constexpr std::size_t max_request_target_bytes = 65'535;  // longer: 414

// Serves one connection as HTTP/1.1 until the peer closes it or the framing
// can no longer be trusted: requests strictly one after another (pipelined ones
// answered in order), keep-alive, no time limit of any kind. Never throws.
boost::asio::awaitable<void> serve_connection(boost::asio::local::stream_protocol::socket socket,
                                              std::shared_ptr<const Router> router);

}  // namespace zarn::service
