#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "demo/rpc_methods.hpp"
#include "http/routes.hpp"

namespace zarn::demo {

// Answers the body of one HTTP request as a JSON-RPC 2.0 request: the reply
// text, or nothing for a notification (a request without "id"). Batches are
// not taken.
std::optional<std::string> answer_rpc(std::string_view body, RpcMethods& methods);

// The demo's HTTP side: POST "/rpc" answered by `methods`, which must outlive the table; other
// methods of "/rpc" get 405, other paths 404. Everything runs on one thread, so the methods need
// no lock.
http::Routes rpc_routes(RpcMethods& methods);

}  // namespace zarn::demo
