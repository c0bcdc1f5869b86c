/*
 * Pins down which requests the frontend refuses as cross-origin. A setting text becomes an
 * OriginPolicy through origin_policy_of, a request supplies method and headers, and
 * refuse_cross_origin gives nothing for a request that may pass or a 403 response for one that may
 * not. A request passes by a safe method, by a trusted origin, by a favourable Sec-Fetch-Site or,
 * without that header, by having no Origin or one that matches Host or X-Forwarded-Host. The table
 * rows build a fresh request each, so no header carries over from one to the next.
 */
#include "frontend/origin_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::frontend {
namespace {

using boost::beast::http::verb;

TEST(OriginPolicyOf, ReadsACommaSeparatedList) {
    const struct {
        const char* setting;
        bool trust_all;
        std::vector<std::string> trusted;
    } cases[] = {
        {"", false, {}},
        {" , ,", false, {}},
        {"https://a.example", false, {"https://a.example"}},
        {" https://a.example , http://b.example:8080,",
         false,
         {"https://a.example", "http://b.example:8080"}},
        {"*", true, {}},
        {"https://a.example, *", true, {"https://a.example"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("setting \"") + c.setting + "\"");
        const OriginPolicy policy = origin_policy_of(c.setting);
        EXPECT_EQ(policy.trust_all, c.trust_all);
        // Vectors compare in order, so the entries must keep the order of the setting.
        EXPECT_EQ(policy.trusted, c.trusted);
    }
}

TEST(RefuseCrossOrigin, FollowsFetchMetadataThenOriginAgainstHost) {
    // Null marks a header to leave out, while "" sends it empty. The two differ: with no Host
    // either, a missing Origin passes but an empty one is refused.
    constexpr const char* absent = nullptr;
    const char* const trusted = "https://admin.example";
    const struct {
        verb method;
        const char* sec_fetch_site;
        const char* origin;
        const char* host;
        const char* setting;
        bool passes;
    } cases[] = {
        // Safe methods always pass.
        {verb::get, "cross-site", "https://evil.example", "ui.example", "", true},
        {verb::head, "cross-site", "https://evil.example", "ui.example", "", true},
        {verb::options, "cross-site", "https://evil.example", "ui.example", "", true},
        // Fetch metadata decides when present, whatever Origin says.
        {verb::post, "same-origin", "https://evil.example", "ui.example", "", true},
        {verb::post, "none", absent, "ui.example", "", true},
        {verb::post, "cross-site", "https://evil.example", "ui.example", "", false},
        {verb::post, "same-site", "https://a.ui.example", "ui.example", "", false},
        {verb::post, "cross-site", absent, "ui.example", "", false},
        {verb::post, "cross-site", "http://ui.example", "ui.example", "", false},
        {verb::post, "Same-Origin", "http://ui.example", "ui.example", "", false},
        {verb::delete_, "cross-site", "https://evil.example", "ui.example", "", false},
        {verb::unknown, "cross-site", "https://evil.example", "ui.example", "", false},
        // Without it: no Origin is no browser; else Origin's host[:port] must be the Host.
        {verb::post, absent, absent, "ui.example", "", true},
        {verb::post, absent, absent, absent, "", true},
        {verb::post, absent, "http://ui.example", "ui.example", "", true},
        {verb::post, absent, "http://127.0.0.1:8080", "127.0.0.1:8080", "", true},
        {verb::post, absent, "http://127.0.0.1:8080", "127.0.0.1", "", false},
        {verb::post, absent, "http://127.0.0.1", "127.0.0.1:8080", "", false},
        {verb::post, absent, "https://evil.example", "ui.example", "", false},
        {verb::post, absent, "https://ui.example.evil", "ui.example", "", false},
        {verb::post, absent, "null", "ui.example", "", false},
        {verb::post, absent, "null", absent, "", false},
        {verb::post, absent, "", absent, "", false},
        {verb::post, absent, "http://ui.example", absent, "", false},
        {verb::post, absent, "http://x@ui.example", "ui.example", "", false},
        {verb::put, absent, "https://evil.example", "ui.example", "", false},
        // Trusted origins pass either way.
        {verb::post, "cross-site", trusted, "ui.example", trusted, true},
        {verb::post, absent, trusted, "ui.example", trusted, true},
        {verb::post, "cross-site", trusted, "ui.example",
         "https://other.example, https://admin.example", true},
        {verb::post, "cross-site", "https://admin.example/", "ui.example", trusted, false},
        {verb::post, "cross-site", "https://evil.example", "ui.example", trusted, false},
        {verb::post, "cross-site", "https://evil.example", "ui.example", "*", true},
        {verb::post, "cross-site", absent, "ui.example", "*", true},
        {verb::post, absent, "null", "ui.example", "*", true},
    };
    for (const auto& c : cases) {
        http::HttpRequest request;
        request.method = c.method;
        // Collects the headers really sent, so that a failing row can be found from the output.
        std::string trace =
            std::string(boost::beast::http::to_string(c.method)) + " setting \"" + c.setting + "\"";
        if (c.sec_fetch_site) {
            request.headers.insert("Sec-Fetch-Site", c.sec_fetch_site);
            trace += std::string(" sec-fetch-site ") + c.sec_fetch_site;
        }
        if (c.origin) {
            request.headers.insert("Origin", c.origin);
            trace += std::string(" origin \"") + c.origin + "\"";
        }
        if (c.host) {
            request.headers.insert("Host", c.host);
            trace += std::string(" host ") + c.host;
        }
        // Set only once the text is complete, because the trace keeps the message as it is at this
        // moment.
        SCOPED_TRACE(trace);
        const auto refused = refuse_cross_origin(origin_policy_of(c.setting), request);
        // An empty result lets the request go on, hence the negation.
        ASSERT_EQ(!refused, c.passes);
        if (refused) {
            // A refusal is a plain-text 403, whichever rule led to it.
            EXPECT_EQ(refused->status, 403u);
            // Asserted before the next line dereferences the pointer.
            ASSERT_NE(refused->find_header("content-type"), nullptr);
            EXPECT_EQ(*refused->find_header("content-type"), "text/plain; charset=utf-8");
        }
    }
}

// Behind a reverse proxy the Host may lack the port, name the upstream or be empty (Caddy on a
// Unix socket); the proxy then passes the browser's host on as X-Forwarded-Host.
TEST(RefuseCrossOrigin, MatchesOriginWithHostOrFirstForwardedHost) {
    constexpr const char* absent = nullptr;
    const struct {
        const char* origin;
        const char* host;
        std::vector<std::string> forwarded_hosts;  // one X-Forwarded-Host header each
        bool passes;
    } cases[] = {
        // Host names in any case.
        {"http://ui.example:8080", "UI.Example:8080", {}, true},
        {"http://UI.example", "ui.example", {}, true},
        {"HTTP://ui.example", "ui.example:80", {}, true},
        // The scheme's default port written or not, on either side.
        {"http://ui.example", "ui.example:80", {}, true},
        {"http://ui.example:80", "ui.example", {}, true},
        {"https://ui.example", "ui.example:443", {}, true},
        {"https://ui.example:443", "ui.example", {}, true},
        {"http://ui.example", "ui.example:", {}, true},
        {"http://ui.example", "ui.example:443", {}, false},
        {"https://ui.example", "ui.example:80", {}, false},
        {"http://ui.example:8080", "ui.example", {}, false},
        {"http://ui.example", "ui.example:8080", {}, false},
        {"https://ui.example:8443", "ui.example:443", {}, false},
        {"ftp://ui.example", "ui.example:80", {}, false},
        {"ftp://ui.example:21", "ui.example:21", {}, true},
        // IPv6 literals.
        {"http://[::1]:8080", "[::1]:8080", {}, true},
        {"http://[::1]", "[::1]:80", {}, true},
        {"http://[::1]:8080", "[::1]", {}, false},
        {"http://[::1]:8080", "[::1]:8081", {}, false},
        {"http://[::1", "[::1", {}, false},
        {"http://[::1]x", "[::1]x", {}, false},
        {"http://::1", "::1", {}, false},
        // X-Forwarded-Host: its first value, of the first header.
        {"http://ui.example:8080", "ui.example", {"ui.example:8080"}, true},
        {"http://ui.example:8080", "upstream", {" UI.example:8080 , edge.internal"}, true},
        {"http://ui.example:8080", "upstream", {"edge.internal, ui.example:8080"}, false},
        {"http://ui.example:8080", "upstream", {"edge.internal", "ui.example:8080"}, false},
        {"http://ui.example:8080", "upstream", {"ui.example:8080", "edge.internal"}, true},
        {"https://ui.example", "upstream", {"ui.example:443"}, true},
        {"http://ui.example:8080", "ui.example:8080", {"edge.internal"}, true},
        {"http://ui.example:8080", "", {"ui.example:8080"}, true},
        {"http://ui.example:8080", absent, {"ui.example:8080"}, true},
        {"http://ui.example:8080", "", {""}, false},
        {"http://ui.example:8080", "", {", ui.example:8080"}, false},
        // An empty Host names nothing.
        {"http://ui.example", "", {}, false},
        {"http://", "", {}, false},
        // Another origin, or one without a host of its own, never matches.
        {"http://evil.example:8080", "ui.example:8080", {"ui.example:8080"}, false},
        {"http://ui.example.evil", "ui.example", {}, false},
        {"http://ui.example", "ui.example.", {}, false},
        {"http://x@ui.example", "x@ui.example", {}, false},
        {"http://ui.example/", "ui.example", {}, false},
        {"http://ui.example:8080", "ui.example:8080/", {}, false},
        {"http://ui.example:80a", "ui.example:80a", {}, false},
        {"null", "null", {"null"}, false},
        {"ui.example", "ui.example", {}, false},
        {"://ui.example", "ui.example", {}, false},
    };
    for (const auto& c : cases) {
        http::HttpRequest request;
        // POST is not exempt and no Sec-Fetch-Site is sent, so the comparison of hosts decides
        // each row.
        request.method = verb::post;
        request.headers.insert("Origin", c.origin);
        std::string trace = std::string("origin \"") + c.origin + "\"";
        if (c.host) {
            request.headers.insert("Host", c.host);
            trace += std::string(" host \"") + c.host + "\"";
        }
        // An empty list adds no header, while {""} adds one with an empty value. Repeated headers
        // keep their order: "edge.internal" before "ui.example:8080" is refused, the other way
        // round passes.
        for (const std::string& forwarded : c.forwarded_hosts) {
            request.headers.insert("X-Forwarded-Host", forwarded);
            trace += " x-forwarded-host \"" + forwarded + "\"";
        }
        SCOPED_TRACE(trace);
        // A default policy trusts no origin, so a row can pass only by a match. This yes-or-no
        // form and the response form below must agree on it.
        EXPECT_EQ(passes_origin_policy(OriginPolicy{}, request), c.passes);
        const auto refused = refuse_cross_origin(OriginPolicy{}, request);
        ASSERT_EQ(!refused, c.passes);
        if (refused) {
            // The body repeats the Origin as it was sent, not in a normalised form. This holds for
            // the refused rows here because their origins are non-empty printable ASCII.
            EXPECT_EQ(refused->body, std::string("cross-origin request refused: ") + c.origin);
        }
    }
}

TEST(RefuseCrossOrigin, MatchesTrustedOriginsAsOrigins) {
    const struct {
        const char* setting;
        const char* origin;
        bool passes;
    } cases[] = {
        {"https://admin.example", "https://admin.example", true},
        {"https://Admin.Example", "https://admin.example", true},
        {"HTTPS://admin.example", "https://admin.example", true},
        {"https://admin.example", "https://ADMIN.example", true},
        {"https://admin.example:443", "https://admin.example", true},
        {"http://admin.example", "http://admin.example:80", true},
        {"http://[::1]:8080", "http://[::1]:8080", true},
        {"https://admin.example", "http://admin.example", false},
        {"https://admin.example", "https://admin.example:8443", false},
        {"https://admin.example:80", "https://admin.example", false},
        // Not an origin: compared byte for byte.
        {"https://admin.example/", "https://admin.example", false},
        {"https://admin.example/", "https://admin.example/", true},
        {"null", "null", true},
        {"NULL", "null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("setting \"") + c.setting + "\" origin \"" + c.origin + "\"");
        http::HttpRequest request;
        request.method = verb::post;
        // Closes the other ways to pass: "cross-site" is refused for a POST unless its origin is
        // trusted.
        request.headers.insert("Sec-Fetch-Site", "cross-site");
        request.headers.insert("Origin", c.origin);
        EXPECT_EQ(passes_origin_policy(origin_policy_of(c.setting), request), c.passes);
    }
}

TEST(OriginHeaders, HoldsWhatTheRequestCarriesAndTheFirstForwardedHost) {
    http::HttpRequest request;
    request.method = verb::post;
    const OriginHeaders none = OriginHeaders::of(request);
    // An optional holding "" would already count as true here, so a header that was not sent must
    // stay without a value rather than turn into an empty text.
    EXPECT_FALSE(none.origin || none.sec_fetch_site || none.host || none.forwarded_host);
    request.headers.insert("Origin", "http://a.example");
    request.headers.insert("Sec-Fetch-Site", "cross-site");
    request.headers.insert("Host", "");
    // Two headers, the first with two values and stray spaces: only "b.example:8080" may remain,
    // trimmed.
    request.headers.insert("X-Forwarded-Host", " b.example:8080 ,c.example");
    request.headers.insert("X-Forwarded-Host", "d.example");
    const OriginHeaders all = OriginHeaders::of(request);
    EXPECT_EQ(all.origin, "http://a.example");
    EXPECT_EQ(all.sec_fetch_site, "cross-site");
    // An optional without a value is unequal to "", so this holds only if the empty Host is kept
    // as present.
    EXPECT_EQ(all.host, "");
    EXPECT_EQ(all.forwarded_host, "b.example:8080");
}

TEST(RefuseCrossOrigin, NamesTheOriginOnlyWhenPrintable) {
    // An Origin with bytes outside ASCII, here the two of one UTF-8 letter, or with no text at all
    // is left out of the body together with the colon before it. The refusal itself stands.
    const struct {
        std::string origin;
        std::string body;
    } cases[] = {
        {"https://evil.example", "cross-origin request refused: https://evil.example"},
        {"https://\xc3\xa9vil.example", "cross-origin request refused"},
        {"", "cross-origin request refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        http::HttpRequest request;
        request.method = verb::post;
        // Names are in lower case here and capitalised in the tests above. Both must be found, as
        // the first row's body shows by naming the origin.
        request.headers.insert("sec-fetch-site", "cross-site");
        request.headers.insert("origin", c.origin);
        const auto refused = refuse_cross_origin(OriginPolicy{}, request);
        // Asserted because the next line reads the body through the result.
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->body, c.body);
    }
}

}  // namespace
}  // namespace zarn::frontend
