#pragma once

#include <boost/json/monotonic_resource.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "openrpc/error.hpp"

namespace zarn::openrpc {

// The error object inside a reply.
struct JsonRpcError {
    std::int64_t code = 0;
    std::string message;
    std::optional<json::Value> data;  // a JSON null counts as absent
};

// The reply envelope as the decoder reads it.
struct JsonRpcResponse {
    std::string jsonrpc;
    std::optional<json::Value> result;  // a JSON null counts as absent
    std::optional<JsonRpcError> error;
    std::uint64_t id = 0;
};

// Decodes a whole reply body into its result, or the OpenRpcError it stands for:
// RpcError when it carries an error object (which wins over a result),
// InvalidResponse when it carries neither, ParseError for anything malformed.
// The result (or the error's data) is built in `storage`, which the caller keeps
// alive for as long as the value lives; without one, in an arena of its own that
// the value shares.
RpcResult<json::Value> parse_rpc_response(std::string_view body,
                                          boost::json::monotonic_resource* storage = nullptr);

// Text to put before and after a written result, so that a result on its way into a larger text
// is copied once.
struct ResultWrapping {
    std::string_view before;
    std::string_view after;
};

// The same decoding with the result given as text, as json::write would write it, between the
// texts of `wrapping`: taken verbatim from the reply when verbatim_rpc_result can
// (openrpc/verbatim_result.hpp), else decoded; an error's data is still built in `storage`.
RpcResult<std::string> parse_rpc_response_as_text(
    std::string_view body, boost::json::monotonic_resource* storage = nullptr,
    ResultWrapping wrapping = {});

// parse_rpc_response_as_text for a reply verbatim_rpc_result has already refused: decoded as a
// value, then written.
RpcResult<std::string> decode_rpc_response_as_text(std::string_view body,
                                                   boost::json::monotonic_resource* storage,
                                                   ResultWrapping wrapping);

}  // namespace zarn::openrpc
