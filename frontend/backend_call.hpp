#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "frontend/indexer_proxy.hpp"
#include "json/json.hpp"
#include "openrpc/error.hpp"
#include "openrpc/response.hpp"

namespace zarn::frontend {

// How long a call to the backend took, probe and exchange.
using BackendTime = std::chrono::steady_clock::duration;

// One JSON-RPC call to the backend, as "/rpc" and "/ready" make it: a probe of the backend
// socket, then one exchange, the reply built in `storage` when given. The outcome counts in
// `proxy.backend_state`, unless the caller cancelled the call or the service had no descriptor
// or memory for its socket (own_shortage); its time goes to `took` when given, and, unless
// cancelled, to `proxy.metrics`.
boost::asio::awaitable<openrpc::RpcResult<json::Value>> call_backend(
    const IndexerProxy& proxy, std::string_view method, json::Value params,
    boost::json::monotonic_resource* storage = nullptr, BackendTime* took = nullptr);

// The same call with the method and the params given in their written form (json::write's, the
// method as a JSON string), put into the envelope as they are; the result comes back written
// too, between the texts `wrapping` gives. The error's data, if any, is built in `storage`.
boost::asio::awaitable<openrpc::RpcResult<std::string>> call_backend_as_text(
    const IndexerProxy& proxy, std::string_view method_json, std::string_view params_json,
    openrpc::ResultWrapping wrapping, boost::json::monotonic_resource* storage = nullptr,
    BackendTime* took = nullptr);

}  // namespace zarn::frontend
