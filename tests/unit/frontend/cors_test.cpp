/*
 * Checks the headers that let a page of any origin read the front end's answers: the complete
 * reply to a preflight, and the two headers put on other responses. Headers are compared as whole
 * ordered lists, so an extra, missing or moved one fails.
 */
#include "frontend/cors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zarn::frontend {
namespace {

using Headers = std::vector<std::pair<http::HeaderText, http::HeaderText>>;

constexpr const char* vary_value =
    "origin, access-control-request-method, access-control-request-headers";

TEST(CorsPreflight, AnswersWithExactlyTheFourHeaders) {
    http::HttpResponse response = cors_preflight();
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(response.headers, (Headers{
                                    {"access-control-allow-origin", "*"},
                                    {"vary", vary_value},
                                    {"access-control-allow-methods", "GET,POST,OPTIONS"},
                                    {"access-control-allow-headers", "content-type,accept"},
                                }));
}

// The allow-origin header is found whatever its case and overwritten in place, so the response
// does not end up with two. The vary header is added as a second one instead, because the
// handler's own "accept-encoding" must still count for caches.
TEST(AddCorsHeaders, ReplacesAllowOriginAndAddsVaryBeside) {
    http::HttpResponse response;
    response.headers = {{"content-type", "text/html"},
                        {"Access-Control-Allow-Origin", "https://example.org"},
                        {"vary", "accept-encoding"}};
    add_cors_headers(response);
    EXPECT_EQ(response.headers, (Headers{
                                    {"content-type", "text/html"},
                                    {"Access-Control-Allow-Origin", "*"},
                                    {"vary", "accept-encoding"},
                                    {"vary", vary_value},
                                }));
}

// The allow-methods and allow-headers pair stays out of ordinary responses, errors included.
TEST(AddCorsHeaders, AddsOnlyTheTwoHeadersOfEveryResponse) {
    http::HttpResponse response;
    response.status = 404;
    response.body = "Not found";
    add_cors_headers(response);
    EXPECT_EQ(response.headers,
              (Headers{{"access-control-allow-origin", "*"}, {"vary", vary_value}}));
    EXPECT_EQ(response.status, 404u);
    EXPECT_EQ(response.body, "Not found");
}

}  // namespace
}  // namespace zarn::frontend
