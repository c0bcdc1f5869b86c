/*
 * Defines the error value that transport calls return in place of a result: a kind tag, a message
 * and, for errors reported by the server, a code and optional data. Objects come from the static
 * factories, which keep the kind and its extra fields consistent.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace zarn::openrpc {

// The one error type of the JSON-RPC client transport.
class OpenRpcError {
public:
    enum class Kind {
        ConnectionError,
        SerializationError,
        ParseError,
        HttpError,
        RpcError,
        Timeout,
        InvalidResponse,
    };

    static OpenRpcError connection_error(std::string message);
    static OpenRpcError serialization_error(std::string message);
    static OpenRpcError parse_error(std::string message);
    static OpenRpcError http_error(std::string message);
    static OpenRpcError rpc_error(std::int64_t code, std::string message,
                                  std::optional<json::Value> data);
    static OpenRpcError timeout(std::string message);
    static OpenRpcError invalid_response(std::string message);

    Kind kind() const { return kind_; }
    // The message of the six message kinds; for RpcError the server's message.
    const std::string& message() const { return message_; }
    // RpcError only.
    std::int64_t code() const { return code_; }
    const std::optional<json::Value>& data() const { return data_; }
    // The mutable overload lets a holder move the data out instead of copying a JSON tree.
    std::optional<json::Value>& data() { return data_; }

private:
    // Not explicit, so the factories can return a braced pair.
    OpenRpcError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
    // Stays 0 for kinds other than RpcError, so test kind() before reading it.
    std::int64_t code_ = 0;
    std::optional<json::Value> data_;
};

template <class T>
using RpcResult = Result<T, OpenRpcError>;

}  // namespace zarn::openrpc
