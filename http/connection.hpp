#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <cstddef>
#include <memory>

#include "http/request_parser.hpp"
#include "http/router.hpp"

namespace zarn::http {

// Serves one connection as HTTP/1.1 until the peer closes it or the framing
// can no longer be trusted: requests strictly one after another (pipelined ones
// answered in order), keep-alive, no time limit of any kind. Never throws.
// The returned task only sets the connection going: between requests it waits
// with no task, coroutine frame or read buffer of its own, and each run of
// requests is served by a task spawned on the socket's executor.
boost::asio::awaitable<void> serve_connection(boost::asio::local::stream_protocol::socket socket,
                                              std::shared_ptr<const Router> router);

}  // namespace zarn::http
