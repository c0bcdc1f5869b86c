/*
 * Feeds ResponseParser raw HTTP bytes and checks what it reports. The main test runs a table of
 * wire texts through parse_split, which hands each one over in two pieces, signals the end of the
 * stream where the case asks for it, and gathers the results in an Outcome. The other tests call
 * feed directly to look at partial bodies, reuse through reset and a head without an end.
 */
#include "bench/loadgen/response_parser.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarn::bench {
namespace {

using State = ResponseParser::State;

// What one parse came to. After a failure the state alone counts; the other members keep their
// empty values.
struct Outcome {
    State state;
    unsigned status = 0;
    std::string body;
    bool close_after = false;
    // Bytes fed beyond the end of the first response. When "HTTP/1.1 200 OK\r\n" follows a
    // finished one, that is 15 + 2 = 17.
    std::size_t surplus = 0;
};

// Feeds `wire` in two parts cut at `cut`, then reports the end of the stream if `eof`.
Outcome parse_split(const std::string& wire, std::size_t cut, bool eof) {
    ResponseParser p;
    // The state returned here is dropped, so the second feed has to repeat it: a response that
    // completed or failed in the first piece must still read so after more bytes, or after none
    // when the cut is at the end.
    p.feed(std::string_view(wire).substr(0, cut));
    // Bytes after a complete response are kept as surplus, not parsed.
    State s = p.feed(std::string_view(wire).substr(cut));
    // The end of the stream matters where the bytes left the answer open: it completes a body of
    // unstated length and fails one that is short of its Content-Length.
    if (s == State::need_more && eof) s = p.end_of_stream();
    Outcome o{s, 0, {}, false, 0};
    if (s == State::complete) {
        o.status = p.status();
        o.body = std::string(p.body());
        o.close_after = p.close_after();
        o.surplus = p.surplus();
    }
    return o;
}

// Every case is parsed cut at every byte, so that no split of the input changes the outcome.
TEST(ResponseParser, SameOutcomeWhereverTheBytesAreCut) {
    // In the chunked case the size E is hex for 14 bytes: " in" (3), two CRLFs (4) and "chunks."
    // (7), so line ends inside a chunk are data. A failing case with eof false must fail on its
    // bytes alone, as need_more would not match the expected state.
    struct Case {
        const char* name;
        std::string wire;
        bool eof;  // the server closes after the bytes
        Outcome expected;
    } cases[] = {
        {"content-length",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
         false,
         {State::complete, 200, "hello", false, 0}},
        {"header names in any case, spaces around values",
         "HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh:   3  \r\nX: y\r\n\r\nabc",
         false,
         {State::complete, 200, "abc", false, 0}},
        {"chunked with an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "4;ext=1\r\nwiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nTrailer: x\r\n\r\n",
         false,
         {State::complete, 200, "wikipedia in\r\n\r\nchunks.", false, 0}},
        {"chunk sizes in upper-case hex",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "A\r\n0123456789\r\n0\r\n\r\n",
         false,
         {State::complete, 200, "0123456789", false, 0}},
        {"interim 100 Continue before the answer",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         false,
         {State::complete, 200, "ok", false, 0}},
        {"204 has no body even with a length",
         "HTTP/1.1 204 No Content\r\n\r\n",
         false,
         {State::complete, 204, "", false, 0}},
        {"non-200 still parsed whole",
         "HTTP/1.1 500 Internal Server Error\r\n"
         "Content-Length: 4\r\n\r\noops",
         false,
         {State::complete, 500, "oops", false, 0}},
        {"connection: close",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\n"
         "Content-Length: 1\r\n\r\nx",
         false,
         {State::complete, 200, "x", true, 0}},
        {"HTTP/1.0 closes unless kept alive",
         "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx",
         false,
         {State::complete, 200, "x", true, 0}},
        {"HTTP/1.0 with keep-alive",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n"
         "Content-Length: 1\r\n\r\nx",
         false,
         {State::complete, 200, "x", false, 0}},
        {"body running to the end of the stream",
         "HTTP/1.1 200 OK\r\n\r\nuntil the end",
         true,
         {State::complete, 200, "until the end", true, 0}},
        {"a second response behind the first is surplus",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nxHTTP/1.1 200 OK\r\n",
         false,
         {State::complete, 200, "x", false, 17}},
        {"cut short in the body",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this",
         true,
         {State::failed, 0, {}, false, 0}},
        {"cut short in a chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "10\r\nshort",
         true,
         {State::failed, 0, {}, false, 0}},
        {"chunked without the last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "1\r\nx\r\n",
         true,
         {State::failed, 0, {}, false, 0}},
        {"cut short in the head",
         "HTTP/1.1 200 OK\r\nContent-Len",
         true,
         {State::failed, 0, {}, false, 0}},
        {"closed without a byte", "", true, {State::failed, 0, {}, false, 0}},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, {State::failed, 0, {}, false, 0}},
        {"bad status code", "HTTP/1.1 2x0 OK\r\n\r\n", false, {State::failed, 0, {}, false, 0}},
        {"bad content-length",
         "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello",
         false,
         {State::failed, 0, {}, false, 0}},
        {"conflicting content-lengths",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy",
         false,
         {State::failed, 0, {}, false, 0}},
        {"bad chunk size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         false,
         {State::failed, 0, {}, false, 0}},
        {"chunk data not ended by CRLF",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nxy\r\n0\r\n\r\n",
         false,
         {State::failed, 0, {}, false, 0}},
        {"header line without a colon",
         "HTTP/1.1 200 OK\r\nbroken\r\n\r\n",
         false,
         {State::failed, 0, {}, false, 0}},
    };
    for (const auto& c : cases) {
        // The bound is inclusive: n bytes give n + 1 cuts, and the first and last leave one piece
        // empty. The empty text still gets one run.
        for (std::size_t cut = 0; cut <= c.wire.size(); ++cut) {
            // The ASSERTs below leave the test at the first mismatch; this trace tells which case
            // and cut it was.
            SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
            Outcome o = parse_split(c.wire, cut, c.eof);
            ASSERT_EQ(o.state, c.expected.state);
            if (o.state != State::complete) continue;
            ASSERT_EQ(o.status, c.expected.status);
            ASSERT_EQ(o.body, c.expected.body);
            ASSERT_EQ(o.close_after, c.expected.close_after);
            ASSERT_EQ(o.surplus, c.expected.surplus);
        }
    }
}

TEST(ResponseParser, WaitsForTheWholeBodyBeforeCompleting) {
    ResponseParser p;
    // Two of the four body bytes are there. The others come one at a time, and completion is due
    // exactly on the last.
    EXPECT_EQ(p.feed("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab"), State::need_more);
    EXPECT_EQ(p.feed("c"), State::need_more);
    EXPECT_EQ(p.feed("d"), State::complete);
    EXPECT_EQ(p.body(), "abcd");
    // Head and body together: 17 bytes of status line, 19 of Content-Length, 2 for the blank line
    // and 4 of body.
    EXPECT_EQ(p.wire_bytes(), 42u);
}

// The buffer is reused: a second response parses as if the parser were new, also after one that
// was large and one that failed.
TEST(ResponseParser, ResetStartsAfreshAfterLargeAndFailedResponses) {
    ResponseParser p;
    // At 1,048,576 bytes this is far larger than the later responses, so leftovers from it would
    // show in their bodies.
    const std::string big(1 << 20, 'x');
    ASSERT_EQ(p.feed("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) +
                     "\r\n\r\n" + big),
              State::complete);
    EXPECT_EQ(p.body().size(), big.size());
    p.reset();
    ASSERT_EQ(p.feed("garbage\r\n\r\n"), State::failed);
    EXPECT_FALSE(p.error().empty());
    p.reset();
    // Chunked first, then Content-Length: framing state that outlived reset would make the last
    // response be read by the wrong rules.
    ASSERT_EQ(p.feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n"),
              State::complete);
    EXPECT_EQ(p.body(), "hi");
    p.reset();
    ASSERT_EQ(p.feed("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"), State::complete);
    EXPECT_EQ(p.body(), "abc");
}

TEST(ResponseParser, RefusesAHeadThatNeverEnds) {
    ResponseParser p;
    State s = p.feed("HTTP/1.1 200 OK\r\n");
    const std::string filler = "X-Filler: " + std::string(1000, 'y') + "\r\n";
    // Each filler line is 10 + 1000 + 2 = 1012 bytes, so 100 of them bring the head to 101,217
    // bytes without a blank line. The parser has to give up somewhere on the way.
    for (int i = 0; i < 100 && s == State::need_more; ++i) s = p.feed(filler);
    EXPECT_EQ(s, State::failed);
}

}  // namespace
}  // namespace zarn::bench
