// The fast reply head reader against Beast's: for every reply, simple or odd, ResponseReader
// gives the same outcome whether it takes the head whole (a simple one is then read without
// Beast) or after its first byte alone (which leaves it to Beast); and the fast reader takes
// exactly the heads it is meant to.
#include "openrpc/fast_reply_head.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "openrpc/reply_outcome.hpp"

namespace zarn::openrpc {
namespace {

using namespace std::string_literals;

// One row of the table, which both parameterized tests run. The name also becomes part of the
// test's name, so it must stay distinct from the others once its punctuation and spaces have
// turned into underscores.
struct ReplyCase {
    const char* name;
    // The whole stream as the peer sends it, head and body. It is a std::string because one row
    // carries a NUL byte inside its head.
    std::string bytes;
    // Speaks of the head alone: "a body cut short" is true although 3 of its 10 bytes are there,
    // and "chunked" is false although it is a well-formed reply.
    bool simple;  // whether the fast reader takes the head
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReplyCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

// This string and the next are built at run time, in the order of definition, so they must stay
// above the table that copies them.
const std::string rpc_body =
    R"({"jsonrpc":"2.0","id":1,"result":{"status":"ok","version":"0.1.3"}})";
const std::string nginx_fields =
    "Server: nginx/1.22.1\r\nDate: Mon, 21 Dec 2026 11:10:55 GMT\r\n"
    "Content-Type: application/json\r\n";

// The status line comes without its CRLF, while each line in fields brings its own. The second
// CRLF added here is the blank line that ends the head, so empty fields give "HTTP/1.1 200 OK",
// CRLF, CRLF and then the body.
std::string reply_with(std::string_view status_line, std::string_view fields,
                       std::string_view body) {
    return std::string(status_line) + "\r\n" + std::string(fields) + "\r\n" + std::string(body);
}

std::string ok_with(std::string_view fields, std::string_view body) {
    return reply_with("HTTP/1.1 200 OK", fields, body);
}

// A new row is picked up by both tests without further changes. The row with a NUL needs its s
// suffix: a plain literal would be cut at the NUL when converted to a string_view, losing the rest
// of the line. The length past 64 bits is 2^64, one more than the largest value that fits.
const ReplyCase reply_cases[] = {
    // Simple heads.
    {"nginx's reply",
     ok_with(nginx_fields + "Content-Length: 70\r\nConnection: close\r\n", rpc_body), true},
    {"no length, close", ok_with("Connection: close\r\n", rpc_body), true},
    {"no length", ok_with("Server: s\r\n", rpc_body), true},
    {"no length, no body", ok_with("", ""), true},
    {"zero length", ok_with("Content-Length: 0\r\n", ""), true},
    {"bytes past the length", ok_with("Content-Length: 2\r\n", "okay"), true},
    {"a body cut short", ok_with("Content-Length: 10\r\n", "abc"), true},
    {"a body not begun", ok_with("Content-Length: 10\r\n", ""), true},
    {"an error status", reply_with("HTTP/1.1 404 Not Found", "Content-Length: 4\r\n", "gone"),
     true},
    {"a gateway error", reply_with("HTTP/1.1 502 Bad Gateway", "", "<html>"), true},
    {"a redirect", reply_with("HTTP/1.1 301 Moved", "Location: /x\r\nContent-Length: 0\r\n", ""),
     true},
    {"an empty reason", reply_with("HTTP/1.1 200 ", "Content-Length: 2\r\n", "ok"), true},
    {"a reason with spaces", reply_with("HTTP/1.1 200 Quite OK", "Content-Length: 2\r\n", "ok"),
     true},
    {"names in any case", ok_with("content-length: 2\r\nCONNECTION: KEEP-ALIVE\r\n", "ok"), true},
    {"white space around values", ok_with("Content-Length:  2 \t\r\nX-A:\r\n", "ok"), true},

    // Left to Beast.
    {"an interim reply first",
     reply_with("HTTP/1.1 100 Continue", "", "") + ok_with("Content-Length: 2\r\n", "ok"), false},
    {"switching protocols", reply_with("HTTP/1.1 101 Switching", "Upgrade: h2c\r\n", ""), false},
    {"no content", reply_with("HTTP/1.1 204 No Content", "Content-Length: 2\r\n", "ok"), false},
    {"not modified", reply_with("HTTP/1.1 304 Not Modified", "", "ok"), false},
    {"HTTP/1.0", reply_with("HTTP/1.0 200 OK", "Content-Length: 2\r\n", "ok"), false},
    {"chunked", ok_with("Transfer-Encoding: chunked\r\n", "2\r\nok\r\n0\r\n\r\n"), false},
    {"chunked cut short", ok_with("Transfer-Encoding: chunked\r\n", "2\r\nok\r\n"), false},
    {"chunked and a length",
     ok_with("Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", "2\r\nok\r\n0\r\n\r\n"), false},
    {"another coding", ok_with("Transfer-Encoding: gzip\r\n", "ok"), false},
    {"a repeated length", ok_with("Content-Length: 2\r\nContent-Length: 2\r\n", "ok"), false},
    {"two lengths", ok_with("Content-Length: 2\r\nContent-Length: 3\r\n", "okk"), false},
    {"leading zeros", ok_with("Content-Length: 02\r\n", "ok"), false},
    {"a length with letters", ok_with("Content-Length: 2x\r\n", "ok"), false},
    {"a length past 64 bits", ok_with("Content-Length: 18446744073709551616\r\n", ""), false},
    {"obs-fold", ok_with("X-A: a\r\n b\r\nContent-Length: 2\r\n", "ok"), false},
    {"bare LF", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false},
    {"bare LF after a field", ok_with("Server: s\nContent-Length: 2\r\n", "ok"), false},
    {"NUL in a value", ok_with("Server: a\0b\r\nContent-Length: 2\r\n"s, "ok"), false},
    {"DEL in a value", ok_with("Server: a\x7f\r\nContent-Length: 2\r\n", "ok"), false},
    {"obs-text in a value", ok_with("Server: caf\xc3\xa9\r\nContent-Length: 2\r\n", "ok"), false},
    {"obs-text in the reason", reply_with("HTTP/1.1 200 \xc3\xa9", "Content-Length: 2\r\n", "ok"),
     false},
    {"a name with a separator", ok_with("Server(x): s\r\nContent-Length: 2\r\n", "ok"), false},
    {"a space before the colon", ok_with("Server : s\r\nContent-Length: 2\r\n", "ok"), false},
    {"no reason", reply_with("HTTP/1.1 200", "Content-Length: 2\r\n", "ok"), false},
    {"a short status", reply_with("HTTP/1.1 20 OK", "Content-Length: 2\r\n", "ok"), false},
    {"a long status", reply_with("HTTP/1.1 2000 OK", "Content-Length: 2\r\n", "ok"), false},
    {"status 099", reply_with("HTTP/1.1 099 Odd", "Content-Length: 2\r\n", "ok"), false},
    {"status 600", reply_with("HTTP/1.1 600 Odd", "Content-Length: 2\r\n", "ok"), false},
    {"an upgrade", ok_with("Upgrade: h2c\r\nContent-Length: 2\r\n", "ok"), false},
    {"a list of connection options", ok_with("Connection: close, te\r\n", "ok"), false},
    {"a head not ended", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", false},
    {"one byte", "H", false},
    {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false},
    {"a head too large", ok_with("X-Big: " + std::string(417'792, 'b') + "\r\n", ""), false},
};

class FastReplyHead : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(FastReplyHead, TakesWhatItIsMeantTo) {
    SimpleReplyHead head;
    // A return of zero means the head was not taken. Comparing with the flag makes the test fail
    // both ways, for a head taken that should be left and for one left that should be taken.
    EXPECT_EQ(read_simple_reply_head(GetParam().bytes, testing::outcome_head_limit, head) != 0,
              GetParam().simple);
}

TEST_P(FastReplyHead, GivesWhatBeastGives) {
    // Checks only that the two ways agree. The table does not say what the outcome itself should
    // be.
    EXPECT_EQ(testing::read_reply(GetParam().bytes, false),
              testing::read_reply(GetParam().bytes, true));
}

INSTANTIATE_TEST_SUITE_P(Replies, FastReplyHead, ::testing::ValuesIn(reply_cases),
                         [](const auto& info) {
                             std::string name;
                             // GoogleTest allows only letters, digits and underscores here, so
                             // "nginx's reply" becomes "nginx_s_reply". The cast matters because
                             // std::isalnum is undefined for negative char values.
                             for (char c : std::string_view(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// Beast's parser goes on into the body in the same call when told to; so does the fast reader.
TEST(FastReplyHead, EagerTakesHeadAndBodyAtOnce) {
    const std::string reply = ok_with("Content-Length: 2\r\n", "ok");
    ResponseReader reader;
    // Has to be set before put, which otherwise may stop at the end of the head.
    reader.eager(true);
    boost::beast::error_code ec;
    // The head is 38 bytes and the body 2, so a single call must consume all 40.
    EXPECT_EQ(reader.put(boost::asio::buffer(reply), ec), reply.size());
    EXPECT_FALSE(ec);
    // The length of 2 is what lets the reply be complete here; without one, the body would run
    // until the stream ends.
    EXPECT_TRUE(reader.is_done());
    EXPECT_EQ(reader.body(), "ok");
}

}  // namespace
}  // namespace zarn::openrpc
