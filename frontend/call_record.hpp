#pragma once
#include <chrono>
#include <string_view>
#include "http/message.hpp"
namespace zarn::frontend {
// One proxied JSON-RPC call as it ended: what the metrics count and the audit line tells.
struct CallRecord {
    enum class Outcome { result, error, backend_unavailable, refused };
    std::string_view method;       // the call's method as sent (JSON string contents, unescaped), empty when none
    std::string_view params_json;  // the params as written in the body ("{}" when none)
    std::string_view id_json;      // the id as written ("null" when none)
    const http::HttpRequest& request;
    Outcome outcome;
    int error_code = 0;            // the JSON-RPC error code when outcome is error
    std::chrono::steady_clock::duration backend_time{};  // probe + exchange; zero when refused
};
}
