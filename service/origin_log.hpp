#pragma once

#include <cstddef>
#include <string>

#include "frontend/origin_policy.hpp"
#include "frontend/refused_origins.hpp"

namespace zarn::service {

// Longest part of each header a refusal's line carries; they come from whoever connects.
inline constexpr std::size_t refused_value_limit = 256;

// The message of a refused cross-origin request, naming what it was judged on, each value quoted
// and escaped as in the listening line ("none" when absent) and cut at refused_value_limit bytes:
//   Refused a cross-origin request from "<origin>" (Host "<host>", X-Forwarded-Host "<host>"):
//   pass the Host with its port or set X-Forwarded-Host at the reverse proxy, or add the origin
//   to ZARN_INDEXER_UI_TRUSTED_ORIGINS
// or, when the browser's Sec-Fetch-Site decided,
//   Refused a cross-origin request from "<origin>" (Sec-Fetch-Site "<value>"): add the origin to
//   ZARN_INDEXER_UI_TRUSTED_ORIGINS to admit it
// Without an Origin it reads "Refused a cross-origin request without Origin"; the line of the
// `last` origin told of says that further ones are not logged.
std::string origin_refusal_message(const frontend::OriginHeaders& refused, bool last);

// A report logging each refusal it is told of at WARN.
frontend::RefusedOrigins::Report origin_refusal_logger();

}  // namespace zarn::service
