#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>

#include "frontend/indexer_proxy.hpp"
#include "http/message.hpp"

namespace zarn::frontend {

// Largest request body "/rpc" accepts.
inline constexpr std::size_t rpc_body_limit = 2'097'152;

// POST "/rpc": relays one JSON-RPC request to the backend. Expects its route to
// have collected the body with `rpc_body_limit`; answers 413/400 for a body that
// could not be taken as text, and 200 with a JSON-RPC body otherwise.
boost::asio::awaitable<http::HttpResponse> handle_rpc(std::shared_ptr<const IndexerProxy> proxy,
                                                      http::HttpRequest& request);

}  // namespace zarn::frontend
