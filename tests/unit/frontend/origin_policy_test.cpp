/*
 * Checks the rule that keeps pages of other sites from changing anything through a user's browser.
 * A setting string is parsed into an OriginPolicy, and refuse_cross_origin() weighs a request
 * against it: the result is empty when the request may pass, or else the 403 response to send. By
 * precedence, a safe method or a trusted origin passes, then Sec-Fetch-Site decides if it is
 * present, and only without it is Origin compared with Host.
 */
#include "frontend/origin_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::frontend {
namespace {

using boost::beast::http::verb;

// Blanks around an entry are trimmed and empty entries dropped, so " , ," trusts no origin. A "*"
// sets trust_all and is not put on the list itself, while the entries beside it stay there.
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
        EXPECT_EQ(policy.trusted, c.trusted);
    }
}

TEST(RefuseCrossOrigin, FollowsFetchMetadataThenOriginAgainstHost) {
    // A null pointer leaves the header out, which differs from sending it empty: with neither
    // Sec-Fetch-Site nor Host, a POST without Origin passes, but one with an empty Origin is
    // refused.
    constexpr const char* absent = nullptr;
    const char* const trusted = "https://admin.example";
    const struct {
        verb method;
        const char* sec_fetch_site;
        const char* origin;
        const char* host;
        // A trusted origin must match byte for byte: a slash at the end or capitals in the host
        // make it another origin.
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
        // Trusted origins pass either way, compared exactly.
        {verb::post, "cross-site", trusted, "ui.example", trusted, true},
        {verb::post, absent, trusted, "ui.example", trusted, true},
        {verb::post, "cross-site", trusted, "ui.example",
         "https://other.example, https://admin.example", true},
        {verb::post, "cross-site", "https://admin.example/", "ui.example", trusted, false},
        {verb::post, "cross-site", "https://ADMIN.example", "ui.example", trusted, false},
        {verb::post, "cross-site", "https://evil.example", "ui.example", trusted, false},
        {verb::post, "cross-site", "https://evil.example", "ui.example", "*", true},
        {verb::post, "cross-site", absent, "ui.example", "*", true},
        {verb::post, absent, "null", "ui.example", "*", true},
    };
    for (const auto& c : cases) {
        http::HttpRequest request;
        request.method = c.method;
        // The trace grows along with the request, because a null pointer must not be added to a
        // std::string.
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
        SCOPED_TRACE(trace);
        // The setting is parsed anew for each row, so no row depends on the policy of another.
        const auto refused = refuse_cross_origin(origin_policy_of(c.setting), request);
        // The first row with a wrong outcome ends the test, so the rows after it go unreported.
        ASSERT_EQ(!refused, c.passes);
        if (refused) {
            EXPECT_EQ(refused->status, 403u);
            // Must come before the next line, which follows the pointer.
            ASSERT_NE(refused->find_header("content-type"), nullptr);
            EXPECT_EQ(*refused->find_header("content-type"), "text/plain; charset=utf-8");
        }
    }
}

// The origin is text chosen by the client, so it is repeated in the body only when it is fit to
// print. With a byte outside ASCII, or with an empty origin, the sentence ends before the colon.
TEST(RefuseCrossOrigin, NamesTheOriginOnlyWhenPrintable) {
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
        request.headers.insert("sec-fetch-site", "cross-site");
        request.headers.insert("origin", c.origin);
        // A default policy trusts no origin, so the cross-site mark is enough for a refusal.
        const auto refused = refuse_cross_origin(OriginPolicy{}, request);
        // Stops the test here if nothing was refused, since the next line reads the response.
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->body, c.body);
    }
}

}  // namespace
}  // namespace zarn::frontend
