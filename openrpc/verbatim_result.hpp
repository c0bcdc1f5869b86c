#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "openrpc/response.hpp"

namespace zarn::openrpc {

// The fast path of parse_rpc_response_as_text: the result of a reply that is simple and good,
// taken verbatim (as json::write would write it) between the texts of `wrapping`, without
// building its value. Simple and good: an object with each name once, a string "jsonrpc", an
// unsigned integer "id", no error and a result that is not null. Nothing for any other reply,
// which the decoder then tells; a reply it takes is JSON, so valid UTF-8 too.
std::optional<std::string> verbatim_rpc_result(std::string_view body, ResultWrapping wrapping = {});

}  // namespace zarn::openrpc
