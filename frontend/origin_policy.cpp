#include "frontend/origin_policy.hpp"

#include <algorithm>
#include <cstdlib>

namespace zarn::frontend {

namespace {

using boost::beast::http::field;
using boost::beast::http::verb;

bool is_safe(const http::HttpRequest& request) {
    return request.method == verb::get || request.method == verb::head ||
           request.method == verb::options;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

bool is_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host[:port] of an origin or of a Host header, as compared: the host in any case, no port
// for the scheme's default one.
struct Authority {
    std::string_view host;
    std::string_view port;

    bool operator==(const Authority& other) const {
        return equal_ignoring_case(host, other.host) && port == other.port;
    }
};

// A name, an IPv4 address or a bracketed IPv6 literal, then an optional ":port"; an empty port
// or `default_port` is no port. Nothing for anything else: userinfo, a path, an empty host.
std::optional<Authority> authority_of(std::string_view text, std::string_view default_port) {
    Authority authority{text, {}};
    std::size_t colon = std::string_view::npos;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return std::nullopt;
            colon = close + 1;
        }
    } else {
        colon = text.find(':');
    }
    if (colon != std::string_view::npos) {
        authority.host = text.substr(0, colon);
        authority.port = text.substr(colon + 1);
        if (!is_digits(authority.port)) return std::nullopt;
        if (authority.port == default_port) authority.port = {};
    }
    if (authority.host.empty() || authority.host.find_first_of("@/?#\\") != std::string_view::npos)
        return std::nullopt;
    return authority;
}

struct Origin {
    std::string_view scheme;
    Authority authority;

    bool operator==(const Origin& other) const {
        return equal_ignoring_case(scheme, other.scheme) && authority == other.authority;
    }
};

std::string_view default_port_of(std::string_view scheme) {
    if (equal_ignoring_case(scheme, "http")) return "80";
    if (equal_ignoring_case(scheme, "https")) return "443";
    return {};
}

// "scheme://host[:port]" and nothing more; nothing for an opaque origin ("null") or anything
// else.
std::optional<Origin> origin_of(std::string_view text) {
    const auto separator = text.find("://");
    if (separator == 0 || separator == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = text.substr(0, separator);
    const bool scheme_chars = std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '.';
    });
    if (!scheme_chars) return std::nullopt;
    const auto authority = authority_of(text.substr(separator + 3), default_port_of(scheme));
    if (!authority) return std::nullopt;
    return Origin{scheme, *authority};
}

// Whether `host`, a Host or X-Forwarded-Host value, names the host[:port] of `origin`.
bool names(std::optional<std::string_view> host, const Origin& origin) {
    if (!host) return false;
    const auto authority = authority_of(*host, default_port_of(origin.scheme));
    return authority && *authority == origin.authority;
}

bool is_trusted(const OriginPolicy& policy, std::optional<std::string_view> origin) {
    if (policy.trust_all) return true;
    if (!origin) return false;
    const auto parsed = origin_of(*origin);
    return std::any_of(policy.trusted.begin(), policy.trusted.end(), [&](const std::string& entry) {
        if (entry == *origin) return true;
        const auto listed = origin_of(entry);
        return parsed && listed && *listed == *parsed;
    });
}

std::optional<std::string_view> first_forwarded_host(const http::HttpRequest& request) {
    const auto value = request.headers.find("x-forwarded-host");
    if (!value) return std::nullopt;
    return http::first_list_member(*value);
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
    while (!setting.empty()) {
        const auto comma = setting.find(',');
        const std::string_view item = http::trim_ows(setting.substr(0, comma));
        if (item == "*") {
            policy.trust_all = true;
        } else if (!item.empty()) {
            policy.trusted.emplace_back(item);
        }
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

OriginHeaders OriginHeaders::of(const http::HttpRequest& request) {
    return {request.headers.find(field::origin), request.headers.find("sec-fetch-site"),
            request.headers.find(field::host), first_forwarded_host(request)};
}

bool passes_origin_policy(const OriginPolicy& policy, const http::HttpRequest& request) {
    if (is_safe(request)) return true;
    const auto origin = request.headers.find(field::origin);
    if (const auto site = request.headers.find("sec-fetch-site")) {
        if (*site == "same-origin" || *site == "none") return true;
        return is_trusted(policy, origin);
    }
    // Browsers without Sec-Fetch-Site (every browser on plain HTTP but to loopback): their
    // Origin names the host they sent the request to, which reaches here as the Host or, behind
    // a proxy that sets its own Host, as the first X-Forwarded-Host.
    if (!origin) return true;
    if (const auto parsed = origin_of(*origin)) {
        if (names(request.headers.find(field::host), *parsed) ||
            names(first_forwarded_host(request), *parsed))
            return true;
    }
    return is_trusted(policy, origin);
}

std::optional<http::HttpResponse> refuse_cross_origin(const OriginPolicy& policy,
                                                      const http::HttpRequest& request) {
    if (passes_origin_policy(policy, request)) return std::nullopt;
    return refusal(request.headers.find(field::origin));
}

}  // namespace zarn::frontend
