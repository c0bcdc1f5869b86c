/*
 * Drives the complete route table in memory, without an HTTP server, and checks what each request
 * gets back. A request built by make_request goes through serve, which routes it once and then
 * finishes the answer in the way the routed kind demands; run_front_end adds a check on which
 * paths may wait. The tables of cases then compare status, body, headers and body limit. The
 * backend socket does not exist, so the rows that ask the backend show their failure answers. The
 * last test builds its own table with an origin policy and a recorder of refusals.
 */
#include "frontend/front_end_routes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/indexer_proxy.hpp"
#include "frontend/rpc_proxy.hpp"
#include "frontend/static_page.hpp"
#include "page/assets.hpp"
#include "refusal_reports.hpp"

namespace zarn::frontend {
namespace {

using boost::beast::http::verb;
using Headers = std::vector<std::pair<http::HeaderText, http::HeaderText>>;

// Compared as one whole value, so the order of the names and the spacing between them count.
constexpr const char* vary_value =
    "origin, access-control-request-method, access-control-request-headers";

// Headers go in one by one in the order given, which matters when a name is repeated: the base
// path test sends two prefixes and expects the first to win. The body stays empty unless the
// caller sets it afterwards.
http::HttpRequest make_request(verb method, std::string target, Headers headers = {}) {
    http::HttpRequest request;
    request.method = method;
    request.method_text = std::string(boost::beast::http::to_string(method));
    request.target = std::move(target);
    for (const auto& [name, value] : headers) request.headers.insert(name, value);
    return request;
}

// What the HTTP layer gets for `request` from the table: routed once, then the row's handler run.
struct Served {
    http::Routed::Kind kind;
    std::optional<std::size_t> body_limit;
    http::HttpResponse response;
};

// The request is taken by reference because callers inspect it after routing, as the OPTIONS test
// does with base_path. Each kind has its own way to the response, and answer may be read only once
// that way has filled it.
Served serve(const http::Routes& routes, http::HttpRequest& request) {
    http::Routed routed = routes.route(request);
    // The body limit is read here, while routed is still whole; the branches below may move its
    // answer out.
    Served served{routed.kind, routed.body_limit(), {}};
    switch (routed.kind) {
        case http::Routed::Kind::fixed:
            served.response = routed.fixed();
            break;
        case http::Routed::Kind::immediate:
            // This call fills routed.answer, so the dereference on the next line depends on it
            // having run first.
            routes.answer_now(routed, request);
            served.response = std::move(*routed.answer);
            break;
        // Routing has already stored the answer for this kind, so no handler is called.
        case http::Routed::Kind::answered:
            served.response = std::move(*routed.answer);
            break;
        // A private io_context runs the coroutine to its end on this thread, so nothing is left
        // pending when serve returns.
        case http::Routed::Kind::awaiting: {
            boost::asio::io_context io;
            auto response = boost::asio::co_spawn(io, routes.answer_later(routed, request),
                                                  boost::asio::use_future);
            // Spawning only queues the coroutine. Without run() before get(), the future would
            // never become ready and the test would hang, since no other thread drives this
            // context. An exception from the handler comes out of get().
            io.run();
            served.response = response.get();
        }
    }
    return served;
}

// The response, after checking that only the proxy's routes that ask the backend wait.
http::HttpResponse run_front_end(const http::Routes& routes, http::HttpRequest& request) {
    // The check works in one direction: a request that waits must be for one of the two paths, but
    // a request for those paths need not wait. A wrong path is recorded as a failure and the
    // response is still returned, so the caller's own checks run too.
    Served served = serve(routes, request);
    if (served.kind == http::Routed::Kind::awaiting) {
        EXPECT_TRUE(request.path() == "/rpc" || request.path() == "/ready")
            << request.target << " was not answered at once";
    }
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return; without it the response would be copied.
    return std::move(served.response);
}

// find_header yields a single header and so cannot reveal a duplicate; counting can. Names are
// matched without regard to case.
std::size_t count_header(const http::HttpResponse& response, std::string_view name) {
    std::size_t n = 0;
    for (const auto& header : response.headers)
        if (boost::beast::iequals(header.first.view(), name)) ++n;
    return n;
}

constexpr const char* no_backend = "/nonexistent/zarn_indexer_server.sock";

// The test framework constructs the fixture anew for each test, so no test sees a route table that
// another has used.
class FrontEndRoutesTest : public ::testing::Test {
  protected:
    // No backend listens there: "/ready" answers 503.
    std::shared_ptr<const http::Routes> routes = build_front_end_routes(IndexerProxy{no_backend});
    // Built with an empty base path, this is both the expected body for requests without a prefix
    // and the baseline length for those with one.
    const std::string page = build_page(assets::index_html, "");
};

// The near misses pin down what exact means: a trailing slash, another letter case or a
// percent-encoded letter gives 404, while a query string is ignored and an empty target counts as
// "/". The page answers POST and PUT with 200 as well, whereas the other known paths answer a
// wrong method with 405 and an allow header. HEAD rows expect the same body as GET, so the body is
// not dropped at this level.
TEST_F(FrontEndRoutesTest, RoutesOnTheExactPath) {
    const std::string unready = R"({"status":"unavailable","reason":"backend unavailable"})";
    const struct {
        verb method;
        const char* target;
        unsigned status;
        std::string body;
        const char* content_type;  // nullptr: none
        const char* allow;         // nullptr: none
    } cases[] = {
        {verb::get, "/health", 200, R"({"status":"ok"})", "application/json", nullptr},
        {verb::head, "/health", 200, R"({"status":"ok"})", "application/json", nullptr},
        {verb::get, "/health?probe=1", 200, R"({"status":"ok"})", "application/json", nullptr},
        {verb::post, "/health", 405, "", nullptr, "GET,HEAD"},
        {verb::delete_, "/health", 405, "", nullptr, "GET,HEAD"},
        {verb::get, "/health/", 404, "Not found", nullptr, nullptr},
        {verb::get, "/Health", 404, "Not found", nullptr, nullptr},
        {verb::get, "/%68ealth", 404, "Not found", nullptr, nullptr},
        {verb::get, "/ready", 503, unready, "application/json", nullptr},
        {verb::head, "/ready", 503, unready, "application/json", nullptr},
        {verb::get, "/ready?probe=1", 503, unready, "application/json", nullptr},
        {verb::post, "/ready", 405, "", nullptr, "GET,HEAD"},
        {verb::put, "/ready", 405, "", nullptr, "GET,HEAD"},
        {verb::get, "/ready/", 404, "Not found", nullptr, nullptr},
        {verb::get, "/Ready", 404, "Not found", nullptr, nullptr},
        {verb::get, "/rpc", 405, "", nullptr, "POST"},
        {verb::head, "/rpc", 405, "", nullptr, "POST"},
        {verb::put, "/rpc", 405, "", nullptr, "POST"},
        {verb::get, "/rpc/", 404, "Not found", nullptr, nullptr},
        {verb::post, "/rpc/", 404, "Not found", nullptr, nullptr},
        {verb::get, "/openrpc.json", 200, std::string(assets::openrpc_json), "application/json",
         nullptr},
        {verb::head, "/openrpc.json", 200, std::string(assets::openrpc_json), "application/json",
         nullptr},
        {verb::post, "/openrpc.json", 405, "", nullptr, "GET,HEAD"},
        {verb::get, "/openrpc.json/", 404, "Not found", nullptr, nullptr},
        {verb::get, "/", 200, page, "text/html", nullptr},
        {verb::get, "", 200, page, "text/html", nullptr},
        {verb::get, "/?x=1", 200, page, "text/html", nullptr},
        {verb::post, "/", 200, page, "text/html", nullptr},
        {verb::put, "/index.html", 200, page, "text/html", nullptr},
        {verb::head, "/", 200, page, "text/html", nullptr},
        {verb::delete_, "/anything", 404, "Not found", nullptr, nullptr},
        {verb::get, "/favicon.ico", 404, "Not found", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(boost::beast::http::to_string(c.method)) + " \"" + c.target +
                     "\"");
        auto request = make_request(c.method, c.target);
        http::HttpResponse response = run_front_end(*routes, request);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        const http::HeaderText* content_type = response.find_header("content-type");
        // Presence is compared before the values. A mismatch ends the test here, so inside the
        // following block both pointers are known to be non-null.
        ASSERT_EQ(content_type != nullptr, c.content_type != nullptr);
        if (content_type) {
            EXPECT_EQ(*content_type, c.content_type);
        }
        const http::HeaderText* allow = response.find_header("allow");
        ASSERT_EQ(allow != nullptr, c.allow != nullptr);
        if (allow) {
            EXPECT_EQ(*allow, c.allow);
        }

        // The CORS policy marks every answer that is not a preflight.
        EXPECT_EQ(count_header(response, "access-control-allow-origin"), 1u);
        // This must be an ASSERT: the next line dereferences the result, and a null pointer there
        // would crash the run instead of failing the test.
        ASSERT_NE(response.find_header("access-control-allow-origin"), nullptr);
        EXPECT_EQ(*response.find_header("access-control-allow-origin"), "*");
        ASSERT_NE(response.find_header("vary"), nullptr);
        EXPECT_EQ(*response.find_header("vary"), vary_value);
        // These two headers belong to the preflight answer alone; finding them here would mean
        // that an ordinary request had been treated as OPTIONS.
        EXPECT_EQ(response.find_header("access-control-allow-methods"), nullptr);
        EXPECT_EQ(response.find_header("access-control-allow-headers"), nullptr);
    }
}

// A fixed answer must not depend on request headers, so some rows add a foreign origin and a
// forwarded prefix and still expect it. The page is not fixed, since its text changes with that
// prefix, and neither is a 405, even on a path whose GET is. One row uses a target in absolute
// form.
TEST_F(FrontEndRoutesTest, GivesAFixedAnswerOnlyToGetAndHeadOfHealthAndTheDocument) {
    const Headers cross_site = {{"origin", "https://elsewhere.example"},
                                {"sec-fetch-site", "cross-site"},
                                {"x-forwarded-prefix", "/indexer"}};
    struct Case {
        verb method;
        std::string target;
        Headers headers;
        bool fixed;
    };
    const std::vector<Case> cases = {
        {verb::get, "/health", {}, true},
        {verb::head, "/health", {}, true},
        {verb::get, "/health?probe=1", cross_site, true},
        {verb::get, "http://localhost/health", {}, true},
        {verb::post, "/health", {}, false},
        {verb::post, "/health", cross_site, false},
        {verb::options, "/health", {{"origin", "https://a.example"}}, false},
        {verb::get, "/health/", {}, false},
        {verb::get, "/", {}, false},
        {verb::get, "/ready", {}, false},
        {verb::get, "/openrpc.json", {}, true},
        {verb::head, "/openrpc.json?x", cross_site, true},
        {verb::post, "/openrpc.json", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(boost::beast::http::to_string(c.method)) + " " + c.target);
        auto request = make_request(c.method, c.target, c.headers);
        // Only the kind is compared, so false stands for each of the other three kinds alike.
        EXPECT_EQ(serve(*routes, request).kind == http::Routed::Kind::fixed, c.fixed);
    }
}

// OPTIONS is answered the same way for unknown paths, where GET would give 404, and for requests
// that carry no CORS headers at all.
TEST_F(FrontEndRoutesTest, AnswersEveryOptionsItselfBeforeAnythingElse) {
    const Headers preflight = {
        {"access-control-allow-origin", "*"},
        {"vary", vary_value},
        {"access-control-allow-methods", "GET,POST,OPTIONS"},
        {"access-control-allow-headers", "content-type,accept"},
    };
    const Headers cors_request = {{"origin", "https://example.org"},
                                  {"access-control-request-method", "POST"},
                                  {"access-control-request-headers", "content-type"}};
    for (const char* target :
         {"/rpc", "/", "/health", "/ready", "/openrpc.json", "/nowhere", "/rpc/"}) {
        for (bool with_cors_headers : {false, true}) {
            SCOPED_TRACE(std::string(target) + (with_cors_headers ? " with" : " without") +
                         " CORS request headers");
            Headers headers = with_cors_headers ? cors_request : Headers{};
            // Without this header the base path would be empty whether or not the middleware ran,
            // and the check on base_path below would prove nothing.
            headers.emplace_back("x-forwarded-prefix", "/ui");
            auto request = make_request(verb::options, target, headers);
            Served served = serve(*routes, request);
            EXPECT_EQ(served.body_limit, std::nullopt);
            const http::HttpResponse& response = served.response;
            EXPECT_EQ(response.status, 200u);
            EXPECT_EQ(response.body, "");
            // The full header list is compared, so an additional header, such as a content type,
            // fails the test too.
            EXPECT_EQ(response.headers, preflight);
            // base_path_middleware did not run either.
            EXPECT_EQ(request.base_path, "");
        }
    }
}

TEST_F(FrontEndRoutesTest, HandsTheBasePathToThePage) {
    const struct {
        Headers headers;
        std::string written;
    } cases[] = {
        {{}, ""},
        {{{"x-forwarded-prefix", "/indexer/"}}, "/indexer"},
        {{{"x-forwarded-prefix", "/a/"}, {"x-forwarded-prefix", "/b/"}}, "/a"},
        {{{"x-forwarded-prefix", "/caf\xc3\xa9"}}, ""},
        {{{"x-forwarded-prefix", "/a b/"}}, "/a\\u0020b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("written \"" + c.written + "\"");
        auto request = make_request(verb::get, "/", c.headers);
        http::HttpResponse response = run_front_end(*routes, request);
        EXPECT_EQ(response.status, 200u);
        EXPECT_NE(
            response.body.find("<script>window.BASE_PATH=\"" + c.written + "\";</script></head>"),
            std::string::npos);
        // The page was built with an empty path, so its length may grow by exactly the written
        // text, 8 bytes for "/indexer". This catches a second insertion or a change elsewhere that
        // the search above would miss.
        EXPECT_EQ(response.body.size(), page.size() + c.written.size());
    }
}

// An empty optional means that no body is collected. That holds even for POST to "/", which is
// answered with 200, so accepting a method does not imply reading its body.
TEST_F(FrontEndRoutesTest, CollectsABodyOnlyForPostsToRpc) {
    const struct {
        verb method;
        const char* target;
        std::optional<std::size_t> limit;
    } cases[] = {
        {verb::post, "/rpc", rpc_body_limit},  {verb::post, "/rpc?x=1", rpc_body_limit},
        {verb::options, "/rpc", std::nullopt}, {verb::get, "/rpc", std::nullopt},
        {verb::put, "/rpc", std::nullopt},     {verb::post, "/rpc/", std::nullopt},
        {verb::post, "/RPC", std::nullopt},    {verb::post, "/", std::nullopt},
        {verb::post, "/health", std::nullopt}, {verb::post, "/openrpc.json", std::nullopt},
        {verb::get, "/ready", std::nullopt},   {verb::post, "/ready", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(boost::beast::http::to_string(c.method)) + " " + c.target);
        auto request = make_request(c.method, c.target);
        // Comparing optionals keeps "no limit set" distinct from a limit of zero.
        EXPECT_EQ(serve(*routes, request).body_limit, c.limit);
    }
}

TEST(ProxyRows, AnswerWithTheirOwnHeadersAndTheCorsOnes) {
    auto routes = build_front_end_routes(IndexerProxy{no_backend});
    const Headers cors = {{"access-control-allow-origin", "*"}, {"vary", vary_value}};
    // Takes its list by value and appends to that copy, leaving the shared CORS list unchanged. A
    // row's own headers come first and the CORS ones last, the order the expected lists use.
    const auto with_cors = [&](Headers headers) {
        headers.insert(headers.end(), cors.begin(), cors.end());
        return headers;
    };
    const Headers json = with_cors({{"content-type", "application/json"}});
    const Headers get_or_head = with_cors({{"allow", "GET,HEAD"}});
    // An unready answer also carries no-store, so that a cache does not keep reporting the backend
    // as unavailable after it has recovered.
    const Headers unready =
        with_cors({{"content-type", "application/json"}, {"cache-control", "no-store"}});
    const struct {
        verb method;
        const char* target;
        unsigned status;
        std::optional<std::string> body;  // nullopt: not checked
        std::optional<Headers> headers;   // nullopt: not checked
    } cases[] = {
        {verb::get, "/openrpc.json", 200, std::string(assets::openrpc_json), json},
        {verb::post, "/openrpc.json", 405, std::nullopt, get_or_head},
        {verb::head, "/ready", 503, std::nullopt, unready},
        {verb::post, "/ready", 405, std::nullopt, get_or_head},
        {verb::get, "/rpc", 405, std::nullopt, with_cors({{"allow", "POST"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(boost::beast::http::to_string(c.method)) + " " + c.target);
        auto request = make_request(c.method, c.target);
        http::HttpResponse response = run_front_end(*routes, request);
        EXPECT_EQ(response.status, c.status);
        if (c.body) {
            EXPECT_EQ(response.body, *c.body);
        }
        // The whole list is compared here, which also catches unexpected headers; the routing
        // table test looks only at selected ones.
        if (c.headers) {
            EXPECT_EQ(response.headers, *c.headers);
        }
    }
}

// Shows that POST reaches the proxy's handler rather than the 405 answer the same path gives to
// other methods, hence the check that no allow header is present.
TEST(ProxyRows, PassesPostsToRpcToTheProxyHandler) {
    auto routes = build_front_end_routes(IndexerProxy{no_backend});
    auto request = make_request(verb::post, "/rpc", {{"content-type", "application/json"}});
    request.body = R"({"jsonrpc":"2.0","method":"server.ping","id":7})";
    http::HttpResponse response = run_front_end(*routes, request);
    // With no backend the proxy still answers 200 with a JSON-RPC reply.
    EXPECT_EQ(response.status, 200u);
    // Looks only for the member name, so the wording of the error reply can change without
    // breaking this test.
    EXPECT_NE(response.body.find("\"jsonrpc\""), std::string::npos);
    EXPECT_EQ(response.find_header("allow"), nullptr);
}

TEST(FrontEndRouterOriginPolicy, RefusesCrossSiteChangesOnEveryPathWithTheCorsHeaders) {
    // Declared before the routes, so it is destroyed after them and outlives the callback they
    // were given.
    testing::RefusalReports reports;
    const auto routes = build_front_end_routes(
        IndexerProxy{no_backend}, origin_policy_of("https://admin.example"), reports.report());
    const Headers cross_site = {{"sec-fetch-site", "cross-site"},
                                {"origin", "https://evil.example"}};
    // The list includes an unknown path and paths that do not take these methods. A 403 on all of
    // them shows that the origin check comes before the 404 and 405 answers.
    for (const char* target : {"/rpc", "/", "/health", "/ready", "/nowhere"}) {
        for (verb method : {verb::post, verb::put, verb::delete_}) {
            SCOPED_TRACE(std::string(boost::beast::http::to_string(method)) + " " + target);
            auto request = make_request(method, target, cross_site);
            // Its body is not collected for a handler that never runs.
            Served served = serve(*routes, request);
            EXPECT_EQ(served.body_limit, std::nullopt);
            const http::HttpResponse& response = served.response;
            EXPECT_EQ(response.status, 403u);
            EXPECT_EQ(response.body, "cross-origin request refused: https://evil.example");
            ASSERT_NE(response.find_header("access-control-allow-origin"), nullptr);
            EXPECT_EQ(*response.find_header("access-control-allow-origin"), "*");
            ASSERT_NE(response.find_header("vary"), nullptr);
            EXPECT_EQ(*response.find_header("vary"), vary_value);
        }
    }
    // Still marked cross-site, but from the origin the policy names. The page accepts POST, so the
    // 200 shows that the request passed the origin check and reached its row.
    auto trusted = make_request(
        verb::post, "/", {{"sec-fetch-site", "cross-site"}, {"origin", "https://admin.example"}});
    EXPECT_EQ(run_front_end(*routes, trusted).status, 200u);
    // Fifteen refusals of one origin: told once.
    const std::vector<testing::ToldRefusal> told = {
        {"https://evil.example", std::nullopt, std::nullopt, false}};
    // Compared after the accepted request as well, so the single entry also shows that an accepted
    // request is not reported.
    EXPECT_EQ(reports.told(), told);
}

}  // namespace
}  // namespace zarn::frontend
