#include "openrpc/http_client.hpp"

namespace zarn::openrpc {

boost::asio::awaitable<RpcResult<json::Value>> post_envelope_http(std::shared_ptr<HttpClient>,
                                                                  const std::string&, std::string) {
    // No HTTP client exists yet, so no transport can hold a usable one.
    co_return OpenRpcError::http_error("HTTP client not initialized");
}

}  // namespace zarn::openrpc
