#include "openrpc/transport.hpp"

#include "openrpc/unix_connect.hpp"

namespace zarn::openrpc {

boost::asio::awaitable<RpcResult<std::unique_ptr<OpenRpcTransport>>> OpenRpcTransport::new_unix(
    std::string socket_path) {
    // Only shows that a server is there; every call opens a connection of its own.
    auto probe = co_await probe_unix(socket_path);
    // A failed probe is returned as the error, so no transport is made.
    if (!probe) co_return std::move(probe).error();
    co_return std::make_unique<OpenRpcTransport>(Unix{std::move(socket_path), "/rpc"});
}

boost::asio::awaitable<RpcResult<json::Value>> OpenRpcTransport::call_raw(
    std::string_view method, json::Value params,
    boost::json::monotonic_resource* result_storage) const {
    // With json::Value as the result type, convert_result hands the outcome on unchanged; only the
    // Unix branch uses result_storage.
    return call_in<json::Value>(method, std::move(params), result_storage);
}

}  // namespace zarn::openrpc
