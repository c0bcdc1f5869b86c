/*
 * Checks how the x-forwarded-prefix header becomes a request's base path, in three layers:
 * cleaning one value, choosing among several headers, and the middleware that stores the outcome
 * in the request. A refused value comes out as an empty base path, just as a missing header does,
 * so a caller cannot tell the two apart.
 */
#include "frontend/base_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::frontend {
namespace {

// Only slashes at the end are cut, and inner runs stay: "/a//b//" gives "/a//b", while "////" is
// cut down to nothing. A byte such as 0x01, 0x7f or 0x80 refuses the whole value, yet a tab is
// kept.
TEST(BasePathOfPrefix, KeepsAllButTrailingSlashesAndRefusesOddBytes) {
    const struct {
        // A std::string, so that the case with a zero byte inside keeps all four of its bytes.
        std::string value;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"/ui/", "/ui"},
        {"/ui", "/ui"},
        {"/", ""},
        {"////", ""},
        {"/a//b//", "/a//b"},
        {"ui", "ui"},
        {"ui/", "ui"},
        {" /x/ ", " /x/ "},  // a space ends it, so the slash before stays
        {"/x\t", "/x\t"},
        {"\t/", "\t"},
        {"/%2F/", "/%2F"},  // nothing is decoded
        {"/~\"<>'{}", "/~\"<>'{}"},
        {"/caf\xc3\xa9", ""},
        {"/\x80", ""},
        {"/\xff/", ""},
        {"/a\x01", ""},
        {"/a\n", ""},
        {"/a\x7f", ""},
        {std::string("/a\0b", 4), ""},
        {"/a:b", "/a:b"},  // a colon after a slash is in the path
        {"/.", "/."},
        {"%2F%2Fevil", "%2F%2Fevil"},  // a browser does not decode it either
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("value \"" + c.value + "\"");
        EXPECT_EQ(base_path_of_prefix(c.value), c.expected);
    }
}

// The page calls fetch(BASE_PATH + "/rpc"): none of these may make that URL name another host
// or scheme, however a browser's URL parser reads it.
TEST(BasePathOfPrefix, RefusesPrefixesThatLeadElsewhere) {
    // Browsers read a backslash as a slash in http URLs and drop tabs, so a slash, a tab and a
    // slash would act as "//" and name a host.
    const std::string cases[] = {
        "//evil.example",
        "//evil.example/",
        "///evil.example",
        "/\\evil.example",
        "\\/evil.example",
        "\\\\evil.example",
        "\\",
        "/\t/evil.example",
        "/\t",
        "\t//evil.example",
        " //evil.example",
        "  \t/\t\\x",
        "http://evil.example",
        "https:evil.example",
        "javascript:alert(1)",
        "javascript:alert(1)//",
        "a:b/c",
        ":",
        " data:text/html,x",
    };
    for (const auto& value : cases) {
        SCOPED_TRACE("value \"" + value + "\"");
        EXPECT_EQ(base_path_of_prefix(value), "");
    }
}

http::Headers headers_of(const std::vector<std::pair<std::string, std::string>>& list) {
    // The order of insertion matters: some cases repeat a name and expect the first value to
    // count.
    http::Headers headers;
    for (const auto& [name, value] : list) headers.insert(name, value);
    return headers;
}

TEST(BasePathOf, TakesOnlyTheFirstForwardedPrefix) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string expected;
    } cases[] = {
        {"absent", {{"host", "localhost"}}, ""},
        {"one", {{"x-forwarded-prefix", "/ui/"}}, "/ui"},
        {"name in other case", {{"X-Forwarded-Prefix", "/ui"}}, "/ui"},
        {"two, first counts",
         {{"x-forwarded-prefix", "/first/"}, {"host", "h"}, {"x-forwarded-prefix", "/second"}},
         "/first"},
        {"first refused, second ignored",
         {{"x-forwarded-prefix", "/\xc3\xa9"}, {"x-forwarded-prefix", "/second"}},
         ""},
        {"empty first, second ignored",
         {{"x-forwarded-prefix", ""}, {"x-forwarded-prefix", "/second"}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto headers = headers_of(c.headers);
        EXPECT_EQ(base_path_of(headers), c.expected);
    }
}

TEST(BasePathMiddleware, ReplacesAnEarlierBasePath) {
    http::HttpRequest request;
    // A request without the header must have its old base path cleared, not left alone.
    request.base_path = "/stale";
    base_path_middleware(request);
    EXPECT_EQ(request.base_path, "");

    request.headers.insert("x-forwarded-prefix", "/indexer/");
    base_path_middleware(request);
    EXPECT_EQ(request.base_path, "/indexer");
}

}  // namespace
}  // namespace zarn::frontend
