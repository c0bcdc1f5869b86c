#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

// Protection against cross-site request forgery: a page of another site, open in an operator's
// browser, must not change anything through the front end. Requests with a safe method always
// pass; others pass when the browser reports them same-origin (Sec-Fetch-Site), when they name
// no origin at all (scripts, curl), when their Origin names the Host they were sent to, or when
// the operator trusts their Origin.
namespace zarn::frontend {

// The environment variable that lists the trusted origins.
inline constexpr std::string_view trusted_origins_variable = "ZARN_INDEXER_UI_TRUSTED_ORIGINS";

struct OriginPolicy {
    bool trust_all = false;
    std::vector<std::string> trusted;  // exact Origin values, e.g. "https://admin.example.com"
};

// The policy for a comma-separated list of origins; spaces around each are dropped, empty ones
// ignored, and "*" among them trusts every origin.
OriginPolicy origin_policy_of(std::string_view setting);

// The policy from trusted_origins_variable; none trusted when it is unset.
OriginPolicy origin_policy_from_environment();

// Nothing when `request` may go on; else the 403 that refuses it, with a plain-text reason.
std::optional<http::HttpResponse> refuse_cross_origin(const OriginPolicy& policy,
                                                      const http::HttpRequest& request);

}  // namespace zarn::frontend
