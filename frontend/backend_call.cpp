#include "frontend/backend_call.hpp"

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/utf8.hpp"
#include "openrpc/transport.hpp"

namespace zarn::frontend {

namespace {

// The backend answered when it gave a result or an error of its own.
template <class T>
void count(BackendState& state, const openrpc::RpcResult<T>& outcome) {
    if (outcome || outcome.error().kind() == openrpc::OpenRpcError::Kind::RpcError) {
        state.answered();
    } else {
        state.failed(outcome.error().message());
    }
}

// A call ended by its caller (a client gone) says nothing of the backend. Takes the state read
// inline: awaiting anything once cancelled throws.
bool cancelled(const boost::asio::cancellation_state& state) {
    return state.cancelled() != boost::asio::cancellation_type::none;
}

}  // namespace

boost::asio::awaitable<openrpc::RpcResult<json::Value>> call_backend(
    const IndexerProxy& proxy, std::string_view method, json::Value params,
    boost::json::monotonic_resource* storage) {
    BackendState& state = *proxy.backend_state;
    auto transport =
        co_await openrpc::OpenRpcTransport::new_unix(utf8::to_lossy(proxy.backend_socket_path));
    if (!transport) {
        if (!cancelled(co_await boost::asio::this_coro::cancellation_state))
            count(state, transport);
        co_return std::move(transport).error();
    }
    auto outcome = co_await transport.value()->call_raw(method, std::move(params), storage);
    if (!cancelled(co_await boost::asio::this_coro::cancellation_state)) count(state, outcome);
    co_return outcome;
}

}  // namespace zarn::frontend
