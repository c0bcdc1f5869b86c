#pragma once

#include <string_view>

namespace zarn::frontend {

// The paths the front end has rows for (frontend/front_end_routes.cpp); every other path is the
// admin page's or nobody's.
namespace paths {
inline constexpr std::string_view rpc = "/rpc";
inline constexpr std::string_view ready = "/ready";
inline constexpr std::string_view openrpc = "/openrpc.json";
inline constexpr std::string_view health = "/health";
inline constexpr std::string_view metrics = "/metrics";
}  // namespace paths

}  // namespace zarn::frontend
