#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

// Protection against cross-site request forgery: a page of another site, open in an operator's
// browser, must not change anything through the front end. Requests with a safe method always
// pass; others pass when the browser reports them same-origin (Sec-Fetch-Site), when they name
// no origin at all (scripts, curl), when their Origin names the Host they were sent to or the
// first X-Forwarded-Host, or when the operator trusts their Origin.
//
// X-Forwarded-Host can be trusted here because a browser never sends it across sites: the CORS
// answer does not allow it, so the preflight that a page of another site needs for it fails.
namespace zarn::frontend {

// The environment variable that lists the trusted origins.
inline constexpr std::string_view trusted_origins_variable = "ZARN_INDEXER_UI_TRUSTED_ORIGINS";

struct OriginPolicy {
    bool trust_all = false;
    // Origins as written, e.g. "https://admin.example.com"; matched as origins are (scheme and
    // host in any case, a default port as none), or byte for byte when not "scheme://host[:port]".
    std::vector<std::string> trusted;
};

// The policy for a comma-separated list of origins; spaces around each are dropped, empty ones
// ignored, and "*" among them trusts every origin.
OriginPolicy origin_policy_of(std::string_view setting);

// The policy from trusted_origins_variable; none trusted when it is unset.
OriginPolicy origin_policy_from_environment();

// The headers the policy judges a request on, as the request carries them: views into it.
struct OriginHeaders {
    std::optional<std::string_view> origin;
    std::optional<std::string_view> sec_fetch_site;
    std::optional<std::string_view> host;
    // The first value of the first X-Forwarded-Host, without the spaces around it: the host the
    // proxy nearest the browser received.
    std::optional<std::string_view> forwarded_host;

    static OriginHeaders of(const http::HttpRequest& request);
};

// Whether `request` may go on.
bool passes_origin_policy(const OriginPolicy& policy, const http::HttpRequest& request);

// Nothing when `request` may go on; else the 403 that refuses it, with a plain-text reason.
std::optional<http::HttpResponse> refuse_cross_origin(const OriginPolicy& policy,
                                                      const http::HttpRequest& request);

}  // namespace zarn::frontend
