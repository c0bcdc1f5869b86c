#include "frontend/backend_call.hpp"

#include <array>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "base/cancellation.hpp"
#include "base/recycled.hpp"
#include "base/utf8.hpp"
#include "frontend/own_shortage.hpp"
#include "openrpc/request.hpp"
#include "openrpc/unix_connect.hpp"
#include "openrpc/unix_exchange.hpp"

namespace zarn::frontend {

namespace {

// The backend answered when it gave a result or an error of its own. A call that found no
// descriptor or no memory for its socket never reached it: it counts as neither.
template <class T>
void count(BackendState& state, const openrpc::RpcResult<T>& outcome) {
    if (outcome || outcome.error().kind() == openrpc::OpenRpcError::Kind::RpcError) {
        state.answered();
    } else if (!own_shortage(outcome.error())) {
        state.failed(outcome.error().message());
    }
}

// Probes the backend socket, then runs `exchange` (given the socket path, it posts the call and
// decodes the reply) and counts the outcome; not that of a call its caller ended (a client gone),
// which says nothing of the backend.
template <class T, class Exchange>
boost::asio::awaitable<openrpc::RpcResult<T>> counted_call(const IndexerProxy& proxy,
                                                           Exchange exchange, BackendTime* took) {
    BackendState& state = *proxy.backend_state;
    const auto start = std::chrono::steady_clock::now();
    // The time goes to the caller and, for a call not cancelled, to the figures.
    auto timed = [&](bool cancelled) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (took) *took = elapsed;
        if (!cancelled) proxy.metrics->backend_call(elapsed);
    };
    // The path as the messages name it; a copy only when it is not UTF-8 already.
    std::optional<std::string> lossy_path;
    if (!utf8::is_valid(proxy.backend_socket_path))
        lossy_path.emplace(utf8::to_lossy(proxy.backend_socket_path));
    const std::string& socket_path = lossy_path ? *lossy_path : proxy.backend_socket_path;

    // First a probe: it only shows that a server is there, and the exchange opens a connection
    // of its own.
    auto probe = openrpc::try_probe_unix(socket_path);
    if (!probe) probe.emplace(co_await openrpc::probe_unix(socket_path));
    if (!*probe) {
        const bool cancelled =
            base::is_cancelled(co_await boost::asio::this_coro::cancellation_state);
        timed(cancelled);
        if (!cancelled) count(state, *probe);
        co_return std::move(*probe).error();
    }

    auto outcome = co_await exchange(socket_path);
    const bool cancelled = base::is_cancelled(co_await boost::asio::this_coro::cancellation_state);
    timed(cancelled);
    if (!cancelled) count(state, outcome);
    co_return outcome;
}

const std::string rpc_path = "/rpc";

}  // namespace

// Every call is the first on a transport of its own, so its id is 1.

boost::asio::awaitable<openrpc::RpcResult<json::Value>> call_backend(
    const IndexerProxy& proxy, std::string_view method, json::Value params,
    boost::json::monotonic_resource* storage, BackendTime* took) {
    // A JSON value is always written whole.
    base::Recycled<std::string> envelope;
    (void)openrpc::append_request(
        openrpc::JsonRpcRequest<json::Value>{std::string(method), std::move(params), 1}, *envelope);
    co_return co_await counted_call<json::Value>(
        proxy,
        [&](const std::string& socket_path) {
            return openrpc::post_envelope_unix(socket_path, rpc_path, *envelope, storage);
        },
        took);
}

boost::asio::awaitable<openrpc::RpcResult<std::string>> call_backend_as_text(
    const IndexerProxy& proxy, std::string_view method_json, std::string_view params_json,
    openrpc::ResultWrapping wrapping, boost::json::monotonic_resource* storage, BackendTime* took) {
    // The envelope append_request writes for a call, members in the same fixed order, in pieces:
    // the params are sent from where they lie. Not a task of its own: the call's task holds the
    // envelope, and the caller what it points to.
    const std::array<std::string_view, 5> envelope{R"({"jsonrpc":"2.0","method":)", method_json,
                                                   R"(,"params":)", params_json, R"(,"id":1})"};
    return counted_call<std::string>(
        proxy,
        [envelope, wrapping, storage](const std::string& socket_path) {
            return openrpc::post_envelope_unix_as_text(socket_path, rpc_path, envelope, wrapping,
                                                       storage);
        },
        took);
}

}  // namespace zarn::frontend
