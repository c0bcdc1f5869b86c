#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "frontend/indexer_proxy.hpp"
#include "http/message.hpp"

namespace zarn::frontend {

// GET "/ready", the readiness probe: asks the backend's rpc.health the way "/rpc" calls the
// backend. 200 with {"status":"ready"} when it answers with a result; 503 otherwise, with
//   {"status":"unavailable","reason":"backend unavailable"}
// when it cannot be used (the log line of the change says why), with
//   {"status":"unavailable","reason":"service out of file descriptors"}
// (or "service out of memory") when the service itself had none to spare for the call, or with
//   {"status":"unavailable","reason":"backend answered rpc.health with an error",
//    "error":{"code":<code>,"message":"<message>"}}
// when it answers with an error of its own. Never cached.
boost::asio::awaitable<http::HttpResponse> handle_ready(std::shared_ptr<const IndexerProxy> proxy);

}  // namespace zarn::frontend
