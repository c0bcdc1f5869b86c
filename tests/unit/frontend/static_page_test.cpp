/*
 * Checks how a request path becomes a page: the path is reduced to an asset name, the name is
 * looked up exactly, and the page found is sent with a script holding the base path put in before
 * its head ends. The helpers are tested one by one with tables of cases, then serve_static is
 * tested as a whole. The stored page is checked too, because the insertion relies on where its
 * head ends and on no script coming earlier.
 */
#include "frontend/static_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "page/assets.hpp"

namespace zarn::frontend {
namespace {

using Headers = std::vector<std::pair<http::HeaderText, http::HeaderText>>;

// Advances by one character after a match, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Only leading slashes go; trailing ones stay in the name, so "/index.html/" gives "index.html/",
// which the lookup then does not find. A path with nothing left after the slashes stands for the
// page.
TEST(AssetName, DropsLeadingSlashesAndDefaultsToThePage) {
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {"/", "index.html"},
        {"", "index.html"},
        {"///", "index.html"},
        {"/index.html", "index.html"},
        {"//index.html", "index.html"},
        {"/index.html/", "index.html/"},
        {"/a/b", "a/b"},
        {"/a//", "a//"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("path \"" + c.path + "\"");
        EXPECT_EQ(asset_name(c.path), c.expected);
    }
}

// The name is compared byte for byte, with no folding of case, trimming or resolving of "./". A
// miss is a null pointer, so callers have to test the result before using it.
TEST(FindAsset, MatchesOnlyTheExactName) {
    const struct {
        std::string name;
        bool found;
    } cases[] = {
        {"index.html", true},    {"INDEX.HTML", false},  {"Index.html", false},
        {"index.html/", false},  {"index.htm", false},   {"index.html ", false},
        {"\\index.html", false},  // reads as "/index.html"
        {"./index.html", false}, {"favicon.ico", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("name \"" + c.name + "\"");
        const Asset* asset = find_asset(c.name);
        EXPECT_EQ(asset != nullptr, c.found);
        if (asset) {
            EXPECT_EQ(asset->bytes, assets::index_html);
        }
    }
}

// The extension is what follows the last dot of the last path segment: "a.b.html" is HTML, while
// "dir.html/file" has no extension. A missing, empty or unknown extension falls back to
// application/octet-stream.
TEST(MediaTypeOf, ComparesTheExtensionWithoutCase) {
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"index.html", "text/html"},
        {"INDEX.HTML", "text/html"},
        {"a/b.HtMl", "text/html"},
        {"a.b.html", "text/html"},
        {"style.css", "text/css"},
        {"README", "application/octet-stream"},
        {"archive.", "application/octet-stream"},
        {"file.unknownext", "application/octet-stream"},
        {"dir.html/file", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("name \"" + c.name + "\"");
        EXPECT_EQ(media_type_of(c.name), c.expected);
    }
}

TEST(WriteJsStringContents, EscapesAllButLettersDigitsAndFiveMarks) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"/indexer", "/indexer"},
        {"azAZ09/-_.~", "azAZ09/-_.~"},
        {" ", "\\u0020"},
        {"\"", "\\u0022"},
        {"<", "\\u003c"},
        {"\t", "\\u0009"},
        {"\\", "\\u005c"},
        {"'", "\\u0027"},
        {"{}", "\\u007b\\u007d"},
        {"</script>", "\\u003c/script\\u003e"},
        {"/a b", "/a\\u0020b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        // Starts non-empty to show that the function appends to its output and does not replace
        // it.
        std::string out = "x";
        write_js_string_contents(c.text, out);
        EXPECT_EQ(out, "x" + c.expected);
    }
}

// The match is on the exact text "</head>": upper case or a missing ">" leaves the page unchanged,
// as does a page without a head. Two head ends get two scripts.
TEST(BuildPage, InsertsTheScriptBeforeEveryHeadEnd) {
    const struct {
        std::string page;
        std::string base_path;
        std::string expected;
    } cases[] = {
        {"<p>no head</p>", "/ui", "<p>no head</p>"},
        {"<head></head><body>", "", "<head><script>window.BASE_PATH=\"\";</script></head><body>"},
        {"<head></head>", "/a \"b\"",
         "<head><script>window.BASE_PATH=\"/a\\u0020\\u0022b\\u0022\";</script></head>"},
        {"</head></head>", "/x",
         "<script>window.BASE_PATH=\"/x\";</script></head>"
         "<script>window.BASE_PATH=\"/x\";</script></head>"},
        {"</HEAD></head", "/x", "</HEAD></head"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("page \"" + c.page + "\" base path \"" + c.base_path + "\"");
        EXPECT_EQ(build_page(c.page, c.base_path), c.expected);
    }
}

// build_page inserts at every head end, so a second one in the stored page would repeat the
// script. A script earlier in the head would run before window.BASE_PATH is set. The search for
// "<script" without ">" also catches tags with attributes.
TEST(StoredPage, HasOneHeadEndAndNoScriptBeforeIt) {
    const std::string_view page = assets::index_html;
    EXPECT_EQ(count_of(page, "</head>"), 1u);
    const auto head_end = page.find("</head>");
    EXPECT_EQ(page.substr(0, head_end).find("<script"), std::string_view::npos);
}

TEST(ServeStatic, AnswersThePageForEveryNameOfIt) {
    for (const char* path : {"/", "///", "/index.html", "//index.html"}) {
        SCOPED_TRACE(path);
        http::HttpResponse response = serve_static("", path);
        EXPECT_EQ(response.status, 200u);
        // Compares the whole list, so the order of the headers matters and an additional one would
        // fail.
        EXPECT_EQ(response.headers,
                  (Headers{{"content-type", "text/html"}, {"cache-control", "no-cache"}}));
        EXPECT_EQ(response.body, build_page(assets::index_html, ""));
    }
}

// Paths are taken literally: "/./index.html" is not normalized and "/%69ndex.html" is not
// percent-decoded, although 69 is the hex code of "i".
TEST(ServeStatic, AnswersNotFoundWithoutContentType) {
    for (const char* path : {"/index.html/", "/INDEX.HTML", "/favicon.ico", "/app.js", "/health/",
                             "/rpc/", "/./index.html", "/%69ndex.html"}) {
        SCOPED_TRACE(path);
        http::HttpResponse response = serve_static("/ui", path);
        EXPECT_EQ(response.status, 404u);
        EXPECT_TRUE(response.headers.empty());
        EXPECT_EQ(response.body, "Not found");
    }
}

TEST(ServeStatic, WritesTheBasePathIntoTheHead) {
    const std::string_view page = assets::index_html;
    const auto head_end = page.find("</head>");
    // insert() below would throw for a position of npos, so the test stops here if the page has no
    // head end.
    ASSERT_NE(head_end, std::string_view::npos);
    const struct {
        std::string base_path;
        std::string written;
    } cases[] = {
        {"", ""},
        {"/indexer", "/indexer"},
        {"/a b", "/a\\u0020b"},
        {"/\"><script>", "/\\u0022\\u003e\\u003cscript\\u003e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("base path \"" + c.base_path + "\"");
        const std::string script = "<script>window.BASE_PATH=\"" + c.written + "\";</script>";
        http::HttpResponse response = serve_static(c.base_path, "/");
        // 37 is the length of the fixed script text: 8 for the opening tag, 17 for
        // window.BASE_PATH=, 2 quotes, 1 semicolon and 9 for the closing tag. The escaped length
        // is added to it, so "/a b" counts as 9 and the page grows by 46.
        EXPECT_EQ(response.body.size(), page.size() + 37 + c.written.size());
        std::string expected(page);
        expected.insert(head_end, script);
        EXPECT_EQ(response.body, expected);
    }
}

}  // namespace
}  // namespace zarn::frontend
