#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "demo/indexer.hpp"
#include "json/json.hpp"

// The indexer API of the discovery document, answered from an in-memory Indexer.
namespace zarn::demo {

// A JSON-RPC error object: code, message and, when there is more to say, data.
struct RpcError {
    int code;
    std::string message;
    std::optional<json::Value> data;
};

inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;

class RpcMethods {
  public:
    // What the methods work on.
    struct Context {
        Indexer& indexer;
        std::function<void()> on_exit;  // called by "server.exit"
        json::Value discovery;          // the discovery document, for "rpc.discover"
        std::chrono::steady_clock::time_point started;
    };

    // `on_exit` is called while "server.exit" is being answered; the caller
    // still sends that answer before it stops.
    RpcMethods(Indexer& indexer, std::function<void()> on_exit);

    // Runs one method. `params` is the request's "params" member, nullptr when
    // it has none; by name (an object) or by position (an array, in the order
    // of the discovery document).
    Result<json::Value, RpcError> call(std::string_view method, const json::Value* params);

  private:
    Context context_;
};

}  // namespace zarn::demo
