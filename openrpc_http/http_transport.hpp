#pragma once

#include <memory>
#include <string>

#include "openrpc/transport.hpp"
#include "openrpc_http/http_client.hpp"

namespace zarn::openrpc {

// A transport posting to `url` through `client` (made with HttpClient::create,
// openrpc_http/curl_client.hpp), which it shares. Opens nothing: the first call is the first
// contact. A null client makes every call fail with HttpError.
std::unique_ptr<OpenRpcTransport> new_http_transport(std::string url,
                                                     std::shared_ptr<HttpClient> client);

}  // namespace zarn::openrpc
