// The fast request head reader against Beast's: for every head, simple or odd, RequestParser
// gives the same outcome whether it takes the head whole (a simple one is then read without
// Beast) or after its first byte alone (which leaves it to Beast); and the fast reader takes
// exactly the heads it is meant to.
#include "http/fast_request_head.hpp"

#include <gtest/gtest.h>

#include <boost/beast/http/field.hpp>
#include <string>
#include <string_view>

#include "http/request_outcome.hpp"

namespace zarn::http {
namespace {

using namespace std::string_literals;

// One head for both parameterized tests. `name` becomes the test's name and its printed form,
// `bytes` is what arrives on the connection and may run on into a body or a second request, and
// `simple` is checked by TakesWhatItIsMeantTo alone. False does not mean malformed: a chunked
// request is valid and still declined.
struct HeadCase {
    const char* name;
    std::string bytes;
    bool simple;  // whether the fast reader takes the head
};

// googletest finds this by argument-dependent lookup, so it has to stay in HeadCase's own
// namespace. Without it a failure would dump the raw bytes of the struct in place of the case's
// name.
void PrintTo(const HeadCase& c, std::ostream* out) { *out << c.name; }

// head_cases builds its first two entries from this string and ping_body, so both must stay
// defined above it. Objects at namespace scope in one file are initialized in order of definition,
// and an entry built earlier would read a string that is not constructed yet.
const std::string post_head =
    "POST /rpc HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
    "Content-Length: 60\r\n\r\n";
const std::string ping_body = R"({"jsonrpc":"2.0","method":"server.ping","params":{},"id":1})";

// Each field must bring its own line end, since only the empty line that ends the head is added
// here. Empty `fields` thus gives "GET / HTTP/1.1\r\n\r\n". A field with a NUL in it has to be
// passed as an `s` literal: a plain one converts to a string_view that stops at the NUL.
std::string get_with(std::string_view fields) {
    return "GET / HTTP/1.1\r\n" + std::string(fields) + "\r\n";
}

// The body is appended as it is and no length is worked out from it, so a case can make the two
// disagree: "Content-Length: 10" with "abcd" is a body still arriving, and a zero length with
// "GET" leaves three bytes for the next request.
std::string post_with(std::string_view fields, std::string_view body) {
    return "POST /rpc HTTP/1.1\r\nHost: x\r\n" + std::string(fields) + "\r\n" + std::string(body);
}

// No Host is added, so `count` is the exact number of fields: 32 gives X-F0 to X-F31. The names
// differ, so a head is not declined for a repeated field but for the number alone.
std::string many_fields(int count) {
    std::string fields;
    for (int i = 0; i < count; ++i) fields += "X-F" + std::to_string(i) + ": v\r\n";
    return get_with(fields);
}

// Several cases come in pairs on the two sides of a limit, and moving a limit in the reader means
// moving both. 32 fields are taken and 33 declined. With its slash, the target of 65,534 letters
// is 65,535 bytes long and taken, and one letter more is declined. A length of eighteen nines is
// taken, while 1 followed by eighteen zeros, 19 digits, is left to Beast although it fits in 64
// bits.
const HeadCase head_cases[] = {
    // Simple heads.
    {"the proxied request", post_head + ping_body, true},
    {"pipelined after the body", post_head + ping_body + "GET / HTTP/1.1\r\n\r\n", true},
    {"body still arriving", post_with("Content-Length: 10\r\n", "abcd"), true},
    {"no body", get_with("Host: x\r\n"), true},
    {"no Host", get_with(""), true},
    {"zero length", post_with("Content-Length: 0\r\n", "GET"), true},
    {"HTTP/1.0", "GET /health HTTP/1.0\r\nHost: x\r\n\r\n", true},
    {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
    {"close", get_with("Connection: close\r\n"), true},
    {"close in capitals", get_with("CONNECTION: CLOSE\r\n"), true},
    {"keep-alive and close", get_with("Connection: keep-alive\r\nConnection: close\r\n"), true},
    {"Proxy-Connection", get_with("Proxy-Connection: close\r\n"), true},
    {"names in any case", post_with("content-type: a/b\r\nCONTENT-LENGTH: 3\r\n", "abc"), true},
    {"white space around values", get_with("Host:   x  \r\nX-A:\tv\t\r\nX-B:a\r\n"), true},
    {"empty values", get_with("X-Empty:\r\nX-Spaces:   \r\n"), true},
    {"spaces and tabs inside a value", get_with("X-A: a \t b\r\n"), true},
    {"separators in a value", get_with("Date: Mon, 21 Dec 2026 11:10:55 GMT\r\n"), true},
    {"a known method", "PATCH /x HTTP/1.1\r\n\r\n", true},
    {"an unknown method", "BREW /pot HTTP/1.1\r\n\r\n", true},
    {"a method in lower case", "get / HTTP/1.1\r\n\r\n", true},
    {"HEAD", "HEAD / HTTP/1.1\r\n\r\n", true},
    {"query", "GET /rpc?x=1&y=%20#f HTTP/1.1\r\n\r\n", true},
    {"Expect", post_with("Expect: 100-continue\r\nContent-Length: 2\r\n", "ok"), true},
    {"the proxy's fields",
     get_with("X-Forwarded-Prefix: /indexer\r\nX-Forwarded-For: 1.2.3.4\r\nX-Real-IP: 1.2.3.4\r\n"
              "X-Forwarded-Proto: https\r\nOrigin: http://h\r\nUser-Agent: t/1\r\n"),
     true},
    {"token bytes in names", get_with("X!#$%&'*+.^_`|~1: v\r\n"), true},
    {"a length past every limit", post_with("Content-Length: 999999999999999999\r\n", ""), true},
    {"32 fields", many_fields(32), true},
    {"a long target", "GET /" + std::string(65'534, 'a') + " HTTP/1.1\r\n\r\n", true},

    // Left to Beast.
    {"33 fields", many_fields(33), false},
    {"a target too long", "GET /" + std::string(65'535, 'a') + " HTTP/1.1\r\n\r\n", false},
    {"a head too large", get_with("X-Big: " + std::string(417'792, 'b') + "\r\n"), false},
    {"a head not ended", "GET / HTTP/1.1\r\nHost: x\r\n", false},
    {"a request line not ended", "GET / HTTP/1.1", false},
    {"absolute form", "GET http://h/x HTTP/1.1\r\nHost: h\r\n\r\n", false},
    {"asterisk form", "OPTIONS * HTTP/1.1\r\n\r\n", false},
    {"a repeated length", post_with("Content-Length: 3\r\nContent-Length: 3\r\n", "abc"), false},
    {"two lengths", post_with("Content-Length: 3\r\nContent-Length: 4\r\n", "abcd"), false},
    {"a length list", post_with("Content-Length: 3, 3\r\n", "abc"), false},
    {"leading zeros", post_with("Content-Length: 003\r\n", "abc"), false},
    {"a length of 19 digits", post_with("Content-Length: 1000000000000000000\r\n", ""), false},
    {"a length past 64 bits", post_with("Content-Length: 18446744073709551616\r\n", ""), false},
    {"a signed length", post_with("Content-Length: +3\r\n", "abc"), false},
    {"a length with letters", post_with("Content-Length: 3a\r\n", "abc"), false},
    {"an empty length", post_with("Content-Length:\r\n", ""), false},
    {"chunked", post_with("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n"), false},
    {"chunked and a length",
     post_with("Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", "3\r\nabc\r\n0\r\n\r\n"),
     false},
    {"a length and chunked",
     post_with("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n"),
     false},
    {"another coding", post_with("Transfer-Encoding: gzip\r\n", "abc"), false},
    {"obs-fold", get_with("X-A: a\r\n b\r\n"), false},
    {"obs-fold with a tab", get_with("X-A: a\r\n\tb\r\nHost: x\r\n"), false},
    {"bare LF everywhere", "GET / HTTP/1.1\nHost: x\n\n", false},
    {"bare LF after a field", get_with("Host: x\nX-A: b\r\n"), false},
    {"bare LF at the end", "GET / HTTP/1.1\r\nHost: x\r\n\n", false},
    {"CR alone", get_with("Host: x\rX-A: b\r\n"), false},
    {"NUL in a value", get_with("X-A: a\0b\r\n"s), false},
    {"DEL in a value", get_with("X-A: a\x7f b\r\n"), false},
    {"obs-text in a value", get_with("X-A: caf\xc3\xa9\r\n"), false},
    {"NUL in a name", get_with("X\0A: b\r\n"s), false},
    {"a space before the colon", get_with("Host : x\r\n"), false},
    {"an empty name", get_with(": x\r\n"), false},
    {"a name with a separator", get_with("X(A): x\r\n"), false},
    {"an empty line first", "\r\nGET / HTTP/1.1\r\n\r\n", false},
    {"HTTP/1.2", "GET / HTTP/1.2\r\n\r\n", false},
    {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", false},
    {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", false},
    {"the version in lower case", "GET / http/1.1\r\n\r\n", false},
    {"two spaces", "GET  / HTTP/1.1\r\n\r\n", false},
    {"a space at the end of the line", "GET / HTTP/1.1 \r\n\r\n", false},
    {"a separator in the method", "G@T / HTTP/1.1\r\n\r\n", false},
    {"obs-text in the target", "GET /caf\xc3\xa9 HTTP/1.1\r\n\r\n", false},
    {"DEL in the target", "GET /a\x7f HTTP/1.1\r\n\r\n", false},
    {"a list of connection options", get_with("Connection: keep-alive, close\r\n"), false},
    {"upgrade", get_with("Connection: upgrade\r\nUpgrade: h2c\r\n"), false},
    {"Upgrade alone", get_with("Upgrade: websocket\r\n"), false},
};

class FastRequestHead : public ::testing::TestWithParam<HeadCase> {};

// Keeps GivesWhatBeastGives meaningful: a reader that declined every head would pass that
// comparison, with Beast doing all the work, but would fail here on the simple cases.
TEST_P(FastRequestHead, TakesWhatItIsMeantTo) {
    HttpRequest request;
    SimpleRequestFraming framing;
    // The result is zero for a declined head. The bytes passed include whatever follows the head,
    // and a body cut short is no reason to decline: "body still arriving" has 4 of its 10 bytes
    // and must still be taken.
    const std::size_t used = read_simple_request_head(GetParam().bytes, request, framing);
    EXPECT_EQ(used != 0, GetParam().simple);
    if (used == 0) {
        // Nothing of a declined head is left in the request for Beast to add to.
        EXPECT_TRUE(request.headers.fields().empty());
        // The cases that can catch a leftover here are those with another method or target. With
        // "Content-Length: 003", a reader that stored the request line before it reached the bad
        // field would leave POST and /rpc behind.
        EXPECT_EQ(request.method_text, "GET");
        EXPECT_EQ(request.target, "/");
    }
}

// Runs for the declined heads too. Both sides then come from Beast, and the comparison shows that
// falling back after a look at the whole head changes nothing in the outcome.
TEST_P(FastRequestHead, GivesWhatBeastGives) {
    const auto whole = testing::read_request(GetParam().bytes, false);
    const auto beast = testing::read_request(GetParam().bytes, true);
    EXPECT_EQ(whole, beast);
}

// The prefix puts these tests in the suite Heads/FastRequestHead, apart from the plain TEST below.
// With an empty prefix both would share one suite name with different fixture classes, which
// googletest reports as a failure.
INSTANTIATE_TEST_SUITE_P(Heads, FastRequestHead, ::testing::ValuesIn(head_cases),
                         [](const auto& info) {
                             std::string name;
                             // googletest accepts only letters, digits and underscores here and
                             // wants each name to be unique, so "HTTP/1.0" becomes HTTP_1_0. Two
                             // cases whose names differ in punctuation alone would collide.
                             for (char c : std::string_view(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// The expected value is asked of Beast and not written down, so the list can mix names it knows,
// in several spellings, with near misses such as "hosts", "content-lengthx" and "content_length".
// For a name it does not know Beast returns field::unknown, and field_of must do the same: a match
// on a prefix would show up here.
TEST(FastRequestHead, NamesAreBeastsFields) {
    for (std::string_view name : {"host",
                                  "Host",
                                  "HOST",
                                  "content-type",
                                  "Content-Type",
                                  "content-length",
                                  "CONTENT-LENGTH",
                                  "connection",
                                  "user-agent",
                                  "accept",
                                  "Accept-Encoding",
                                  "accept-language",
                                  "origin",
                                  "expect",
                                  "cookie",
                                  "x-forwarded-prefix",
                                  "X-Forwarded-For",
                                  "x-forwarded-proto",
                                  "x-real-ip",
                                  "accept-charset",
                                  "transfer-encoding",
                                  "x-unknown",
                                  "hosts",
                                  "content-lengthx",
                                  "content_length",
                                  "a"}) {
        EXPECT_EQ(field_of(name), boost::beast::http::string_to_field(name)) << name;
    }
}

}  // namespace
}  // namespace zarn::http
