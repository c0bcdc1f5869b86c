#pragma once

#include <string_view>

// The page files, compiled in at build time (see cmake/embed.cmake).
namespace zarn::assets {
extern const std::string_view index_html;
extern const std::string_view openrpc_json;
}  // namespace zarn::assets
