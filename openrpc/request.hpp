#pragma once

#include <boost/json/value_from.hpp>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.hpp"
#include "json/json.hpp"

namespace zarn::openrpc {

// The request envelope of one JSON-RPC 2.0 call.
template <class Params>
struct JsonRpcRequest {
    static constexpr std::string_view jsonrpc = "2.0";
    std::string method;
    Params params;
    std::uint64_t id = 0;
};

// Why an envelope could not be written: the JSON writer's own text.
struct WriteError {
    std::string message;
};

// Appends the compact wire form of `request` to `out`, members in the fixed order "jsonrpc",
// "method", "params", "id". Written by hand because the JSON writer sorts object members by
// name. On failure `out` holds a part of it.
template <class Params>
Result<Unit, WriteError> append_request(const JsonRpcRequest<Params>& request, std::string& out) {
    static constexpr std::string_view head = R"({"jsonrpc":"2.0","method":")";
    out.reserve(out.size() + head.size() + request.method.size() + 64);
    out += head;
    json::write_string_contents(request.method, out);
    out += R"(","params":)";
    if constexpr (std::is_same_v<Params, json::Value>) {
        json::write(request.params, out);
    } else {
        // A user conversion may refuse its value; that is the one way writing can fail.
        try {
            json::write(boost::json::value_from(request.params), out);
        } catch (const std::exception& e) {
            return WriteError{e.what()};
        }
    }
    out += R"(,"id":)";
    out += std::to_string(request.id);
    out += '}';
    return Unit{};
}

// The compact wire form of `request`, as append_request writes it.
template <class Params>
Result<std::string, WriteError> write_request(const JsonRpcRequest<Params>& request) {
    std::string out;
    auto written = append_request(request, out);
    if (!written) return std::move(written).error();
    return out;
}

}  // namespace zarn::openrpc
