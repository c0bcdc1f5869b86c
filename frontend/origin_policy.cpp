/*
 * Decides from a request's method and headers whether it may go on, and builds the 403 when it may
 * not. A comma-separated setting is parsed into a plain policy value, which the checks read and
 * never change. The checks run in a fixed order and the first that settles the matter ends them;
 * the list of trusted origins comes last.
 */
#include "frontend/origin_policy.hpp"

#include <algorithm>
#include <cstdlib>

namespace zarn::frontend {

namespace {

using boost::beast::http::field;
using boost::beast::http::verb;

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool is_safe(const http::HttpRequest& request) {
    return request.method == verb::get || request.method == verb::head ||
           request.method == verb::options;
}

// The host[:port] of an origin ("scheme://host[:port]"), or nothing for one without an
// authority ("null").
std::optional<std::string_view> host_of_origin(std::string_view origin) {
    const auto separator = origin.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    std::string_view authority = origin.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    return authority;
}

// Entries are compared byte for byte, so scheme, case and port must all match. A missing origin
// passes under trust_all alone.
bool is_trusted(const OriginPolicy& policy, std::optional<std::string_view> origin) {
    if (policy.trust_all) return true;
    return origin &&
           std::find(policy.trusted.begin(), policy.trusted.end(), *origin) != policy.trusted.end();
}

bool passes(const OriginPolicy& policy, const http::HttpRequest& request) {
    if (is_safe(request)) return true;
    const auto origin = request.headers.find(field::origin);
    // Once present, this header decides together with the policy: "same-site" and "cross-site" go
    // to the trusted list, and Host is not compared.
    if (const auto site = request.headers.find("sec-fetch-site")) {
        if (*site == "same-origin" || *site == "none") return true;
        return is_trusted(policy, origin);
    }
    // Browsers without Sec-Fetch-Site: their Origin names the host they sent the request to.
    if (!origin) return true;
    const auto host = request.headers.find(field::host);
    const auto origin_host = host_of_origin(*origin);
    if (host && origin_host && *origin_host == *host) return true;
    return is_trusted(policy, origin);
}

// The cast matters where char is signed: bytes from 0x80 up would otherwise turn negative. Line
// breaks and other control characters fail the test, which keeps them out of the refusal's text.
bool is_printable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte <= 0x7e;
    });
}

http::HttpResponse refusal(std::optional<std::string_view> origin) {
    std::string body = "cross-origin request refused";
    // Names the origin to trust, when it is one that can be written here.
    if (origin && !origin->empty() && is_printable(*origin)) {
        body += ": ";
        body += *origin;
    }
    return http::text_response(403, std::move(body));
}

}  // namespace

OriginPolicy origin_policy_of(std::string_view setting) {
    OriginPolicy policy;
    // " a, ,*" yields one trusted entry, "a", and sets trust_all. A trailing comma leaves an empty
    // rest, which ends the loop.
    while (!setting.empty()) {
        const auto comma = setting.find(',');
        const std::string_view item = trimmed(setting.substr(0, comma));
        if (item == "*") {
            policy.trust_all = true;
        } else if (!item.empty()) {
            policy.trusted.emplace_back(item);
        }
        // Without this break npos + 1 would wrap to 0, nothing would be removed, and the last item
        // would be parsed forever.
        if (comma == std::string_view::npos) break;
        setting.remove_prefix(comma + 1);
    }
    return policy;
}

OriginPolicy origin_policy_from_environment() {
    // getenv needs a terminated string, which a string_view does not promise; the temporary lives
    // until the call returns.
    const char* setting = std::getenv(std::string(trusted_origins_variable).c_str());
    return setting == nullptr ? OriginPolicy{} : origin_policy_of(setting);
}

std::optional<http::HttpResponse> refuse_cross_origin(const OriginPolicy& policy,
                                                      const http::HttpRequest& request) {
    if (passes(policy, request)) return std::nullopt;
    return refusal(request.headers.find(field::origin));
}

}  // namespace zarn::frontend
