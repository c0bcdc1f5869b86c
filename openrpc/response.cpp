#include "openrpc/response.hpp"

namespace zarn::openrpc {

RpcResult<json::Value> parse_rpc_response(std::string_view body) {
    auto parsed = json::read(body);
    if (!parsed)
        return OpenRpcError::parse_error("Failed to parse response: " + parsed.error().message);
    auto* object = parsed.value().if_object();
    if (object == nullptr)
        return OpenRpcError::parse_error("Failed to parse response: invalid type");
    if (auto* error = object->if_contains("error"); error != nullptr && !error->is_null()) {
        const auto& e = error->as_object();
        std::optional<json::Value> data;
        if (auto* d = e.if_contains("data"); d != nullptr && !d->is_null()) data = *d;
        return OpenRpcError::rpc_error(e.at("code").to_number<std::int64_t>(),
                                       std::string(e.at("message").as_string()), std::move(data));
    }
    if (auto* result = object->if_contains("result"); result != nullptr && !result->is_null()) {
        return std::move(*result);
    }
    return OpenRpcError::invalid_response("Response contains neither result nor error");
}

}  // namespace zarn::openrpc
