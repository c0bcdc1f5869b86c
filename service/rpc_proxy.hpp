#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>

#include "service/http_message.hpp"
#include "service/indexer_proxy.hpp"

namespace zarn::service {

// Largest request body "/rpc" accepts.
inline constexpr std::size_t rpc_body_limit = 2'097'152;

// POST "/rpc": relays one JSON-RPC request to the backend. Expects the router to
// have collected the body with `rpc_body_limit`; answers 413/400 for a body that
// could not be taken as text, and 200 with a JSON-RPC body otherwise.
boost::asio::awaitable<HttpResponse> handle_rpc(std::shared_ptr<const IndexerProxy> proxy,
                                                HttpRequest& request);

}  // namespace zarn::service
