#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <cstddef>
#include <memory>

#include "http/request_parser.hpp"
#include "http/routes.hpp"

namespace zarn::http {

// Serves one connection as HTTP/1.1 until the peer closes it or the framing
// can no longer be trusted: requests strictly one after another (pipelined ones
// answered in order), keep-alive, no time limit of any kind. Never throws.
// With the fast paths (http/quick_answer.hpp) the returned task only sets the
// connection going: between requests it waits with no task, coroutine frame or
// read buffer of its own. Without, the task is serve_stream's loop.
boost::asio::awaitable<void> serve_connection(boost::asio::local::stream_protocol::socket socket,
                                              std::shared_ptr<const Routes> routes);

}  // namespace zarn::http
