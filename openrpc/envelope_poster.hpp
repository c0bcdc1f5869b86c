#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "json/json.hpp"
#include "openrpc/error.hpp"

namespace zarn::openrpc {

// How a transport reaches a server other than over a Unix socket: posts a request's JSON text and
// decodes the reply. The HTTP one lives in openrpc_http/, a library of its own, so that what
// links this one (the service) links no HTTP client.
class EnvelopePoster {
  public:
    virtual ~EnvelopePoster() = default;

    // Runs on the caller's executor; errors are values, as everywhere in the transport.
    virtual boost::asio::awaitable<RpcResult<json::Value>> post(std::string envelope) const = 0;
};

}  // namespace zarn::openrpc
