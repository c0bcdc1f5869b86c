/*
 * Builds transport errors through one named factory per kind, each moving its message text into
 * the new object. Only the RPC kind carries more than a message.
 */
#include "openrpc/error.hpp"

namespace zarn::openrpc {

OpenRpcError OpenRpcError::connection_error(std::string message) {
    return {Kind::ConnectionError, std::move(message)};
}

OpenRpcError OpenRpcError::serialization_error(std::string message) {
    return {Kind::SerializationError, std::move(message)};
}

OpenRpcError OpenRpcError::parse_error(std::string message) {
    return {Kind::ParseError, std::move(message)};
}

OpenRpcError OpenRpcError::http_error(std::string message) {
    return {Kind::HttpError, std::move(message)};
}

OpenRpcError OpenRpcError::rpc_error(std::int64_t code, std::string message,
                                     std::optional<json::Value> data) {
    // The private constructor takes just kind and message, so the server's code and optional data
    // are filled in afterwards; the other factories leave them at 0 and empty.
    OpenRpcError error(Kind::RpcError, std::move(message));
    error.code_ = code;
    error.data_ = std::move(data);
    return error;
}

OpenRpcError OpenRpcError::timeout(std::string message) {
    return {Kind::Timeout, std::move(message)};
}

OpenRpcError OpenRpcError::invalid_response(std::string message) {
    return {Kind::InvalidResponse, std::move(message)};
}

}  // namespace zarn::openrpc
