// The HTTP/1.1 layer over an in-memory stream that hands the server a fixed number of bytes per
// read, so that every head and body also arrives split at every possible place. A recording
// table shows exactly which requests got through.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "http/serve_stream.hpp"
#include "recording_routes.hpp"

namespace zarn::http {
namespace {

struct Exchange {
    std::vector<std::string> seen;  // by the routes
    std::string statuses;           // of the answers, e.g. "200 200 400"
    std::string written;
};

// Picks the three digits after each "HTTP/1.1 " in the output, so "HTTP/1.1 100 Continue" followed
// by "HTTP/1.1 200 OK" gives "100 200". It does not parse answers, so it relies on no echoed body
// containing that text.
std::string statuses_of(std::string_view out) {
    std::string statuses;
    for (auto at = out.find("HTTP/1.1 "); at != std::string_view::npos;
         at = out.find("HTTP/1.1 ", at + 1)) {
        if (!statuses.empty()) statuses += ' ';
        // The prefix "HTTP/1.1 " is 9 characters long, so the status starts at at + 9.
        statuses += out.substr(at + 9, 3);
    }
    return statuses;
}

Exchange serve(std::string_view input, std::size_t read_size) {
    boost::asio::io_context context;
    boost::beast::test::stream server(context);
    boost::beast::test::stream client(context);
    server.connect(client);
    server.read_size(read_size);
    server.append(input);
    client.close();
    testing::RecordingRoutes routes;
    boost::asio::co_spawn(context, serve_stream(server, routes), boost::asio::detached);
    context.run();
    std::string written(client.str());
    return {routes.calls, statuses_of(written), written};
}

// A read size of 1,048,576 bytes, large enough that nearly every input here is not cut by it.
constexpr std::size_t whole = 1 << 20;

// `count` of the smallest field lines there are.
std::string many_fields(std::size_t count) {
    std::string fields;
    for (std::size_t i = 0; i < count; ++i) fields += "a:\r\n";
    return fields;
}

TEST(HttpLayer, FramingCases) {
    const std::string get = "GET /a HTTP/1.1\r\nhost: x\r\n\r\n";
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\n\r\n";
    const struct {
        std::string_view name;
        std::string input;
        std::vector<std::string> seen;
        std::string_view statuses;
    } cases[] = {
        {"pipelined", get + get, {"GET /a", "GET /a"}, "200 200"},
        {"body collected",
         "POST /body HTTP/1.1\r\ncontent-length: 5\r\n\r\nhello" + get,
         {"POST /body [hello]", "GET /a"},
         "200 200"},
        {"chunked body collected",
         "POST /body HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n2\r\nhe\r\n3;x=y\r\nllo\r\n0\r\n"
         "\r\n" +
             get,
         {"POST /body [hello]", "GET /a"},
         "200 200"},
        {"body dropped, not taken for a request",
         "POST /a HTTP/1.1\r\ncontent-length: " + std::to_string(smuggled.size()) + "\r\n\r\n" +
             smuggled + get,
         {"POST /a", "GET /a"},
         "200 200"},
        {"body over the limit",
         "POST /body HTTP/1.1\r\ncontent-length: 17\r\n\r\n" + std::string(17, 'x') + get,
         {"POST /body too large"},
         "200"},
        {"chunked body over the limit",
         "POST /body HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n11\r\n" + std::string(17, 'x') +
             "\r\n0\r\n\r\n" + get,
         {"POST /body too large"},
         "200"},
        {"bad chunk in a collected body",
         "POST /body HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\nzz\r\n" + smuggled,
         {"POST /body failed: bad chunk"},
         "200"},
        {"chunk line of 4 KiB",
         "POST /body HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n5;" +
             std::string(max_chunk_line_bytes - 2, 'e') + "\r\nhello\r\n0\r\n\r\n" + get,
         {"POST /body [hello]", "GET /a"},
         "200 200"},
        {"chunk line over 4 KiB, collected",
         "POST /body HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n5;" +
             std::string(max_chunk_line_bytes - 1, 'e') + "\r\nhello\r\n0\r\n\r\n" + get,
         {"POST /body failed: bad chunk extension"},
         "200"},
        {"chunk line over 4 KiB, dropped",
         "POST /a HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n1;" + std::string(1 << 20, 'e'),
         {},
         "400"},
        {"chunk-size line of 4 KiB with leading zeros",
         "POST /body HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n" +
             std::string(max_chunk_line_bytes - 1, '0') + "5\r\nhello\r\n0\r\n\r\n" + get,
         {"POST /body [hello]", "GET /a"},
         "200 200"},
        {"chunk-size line over 4 KiB with leading zeros",
         "POST /body HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n" +
             std::string(max_chunk_line_bytes, '0') + "5\r\nhello\r\n0\r\n\r\n" + get,
         {"POST /body failed: bad chunk extension"},
         "200"},
        {"last chunk line over 4 KiB",
         "POST /a HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n0;" +
             std::string(max_chunk_line_bytes, 'e') + "\r\n\r\n" + get,
         {},
         "400"},
        {"trailers that fit with the head",
         "POST /a HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n0\r\nx-t: " +
             std::string(300'000, 't') + "\r\n\r\n" + get,
         {"POST /a", "GET /a"},
         "200 200"},
        {"trailers past the head limit",
         "POST /body HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n0\r\nx-t: " +
             std::string(max_request_head_bytes, 't') + "\r\n\r\n" + get,
         {"POST /body failed: header limit exceeded"},
         "200"},
        {"as many fields as a head may have",
         "GET /a HTTP/1.1\r\n" + many_fields(max_request_fields) + "\r\n" + get,
         {"GET /a", "GET /a"},
         "200 200"},
        {"one field more",
         "GET /a HTTP/1.1\r\n" + many_fields(max_request_fields + 1) + "\r\n" + get,
         {},
         "431"},
        {"field of 300,000 bytes",
         "GET /a HTTP/1.1\r\nx-big: " + std::string(300'000, 'v') + "\r\n\r\n" + get,
         {"GET /a", "GET /a"},
         "200 200"},
        {"absolute-form target routed on its path",
         "POST http://h/body HTTP/1.1\r\ncontent-length: 5\r\n\r\nhello" + get,
         {"POST http://h/body [hello]", "GET /a"},
         "200 200"},
        {"bad chunk in a dropped body",
         "POST /a HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\nzz\r\n" + smuggled,
         {},
         "400"},
        {"content-length with transfer-encoding",
         "POST /a HTTP/1.1\r\ncontent-length: 5\r\ntransfer-encoding: chunked\r\n\r\n0\r\n\r\n" +
             smuggled,
         {},
         "400"},
        {"unknown coding",
         "POST /a HTTP/1.1\r\ntransfer-encoding: gzip\r\n\r\n" + smuggled,
         {},
         "400"},
        {"codings split over two fields",
         "POST /a HTTP/1.1\r\ntransfer-encoding: gzip\r\ntransfer-encoding: chunked\r\n\r\n0\r\n"
         "\r\n" +
             smuggled,
         {},
         "400"},
        {"obs-fold", "GET /a HTTP/1.1\r\nx-a: 1\r\n 2\r\n\r\n" + smuggled, {}, "400"},
        {"bare LF", "GET /a HTTP/1.1\nhost: x\n\n" + smuggled, {}, "400"},
        {"space before a colon", "GET /a HTTP/1.1\r\nhost : x\r\n\r\n" + smuggled, {}, "400"},
        {"version 1.2", "GET /a HTTP/1.2\r\n\r\n" + smuggled, {}, "400"},
        {"invalid request after a valid one",
         get + "BAD\r\n\r\n" + smuggled,
         {"GET /a"},
         "200 400"},
        {"trailer fields are not kept",
         "POST /body HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n0\r\nx-t: 1\r\n\r\n" + get,
         {"POST /body []", "GET /a"},
         "200 200"},
        {"100-continue",
         "POST /body HTTP/1.1\r\nexpect: 100-continue\r\ncontent-length: 2\r\n\r\nok",
         {"POST /body [ok]"},
         "100 200"},
        {"100-continue over the limit",
         "POST /body HTTP/1.1\r\nexpect: 100-continue\r\ncontent-length: 17\r\n\r\n",
         {"POST /body too large"},
         "200"},
        {"target over 65,535 bytes",
         "GET /" + std::string(65535, 'a') + " HTTP/1.1\r\n\r\n",
         {},
         "414"},
        {"field value over what Beast's fields can hold",
         "GET /a HTTP/1.1\r\nx-big: " + std::string(65534, 'a') + "\r\n\r\n",
         {"GET /a"},
         "200"},
    };
    for (const auto& c : cases) {
        for (std::size_t read_size : {whole, std::size_t{1}, std::size_t{7}}) {
            if (read_size == 1 && c.input.size() > 10'000) continue;
#ifndef NDEBUG
            // Beast 1.81 asserts, wrongly, when what follows a last chunk comes a byte at a
            // time; with NDEBUG, as in every build the service ships in, it reads it correctly.
            if (read_size == 1 && c.input.find("chunked") != std::string::npos) continue;
#endif
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(read_size));
            const Exchange e = serve(c.input, read_size);
            EXPECT_EQ(e.seen, c.seen);
            EXPECT_EQ(e.statuses, c.statuses) << e.written;
        }
    }
}

// The head limit counts the whole head, however it arrives: Beast takes it a line at a time and
// keeps only the part it has not taken.
TEST(HttpLayer, HeadLimitCountsEveryLine) {
    // Each line is 5 + 1000 + 2 = 1007 bytes, so no single field is large. The loop stops once the
    // fields alone reach the limit, and the request line then takes the head past it.
    std::string fields;
    while (fields.size() < max_request_head_bytes)
        fields += "x-f: " + std::string(1000, 'a') + "\r\n";
    // Reads of 1000 bytes are shorter than one field line, so the head must be counted across many
    // reads.
    for (std::size_t read_size : {std::size_t{1000}, whole}) {
        SCOPED_TRACE(read_size);
        const Exchange over = serve("GET /a HTTP/1.1\r\n" + fields + "\r\n", read_size);
        EXPECT_TRUE(over.seen.empty());
        EXPECT_EQ(over.statuses, "431");
    }
    // Just within the limit, in fields that each fit: accepted.
    std::string many = "GET /a HTTP/1.1\r\n";
    // Stops with at most 1010 bytes left, so the field that fills the rest has a value of at most
    // 1001 bytes.
    while (many.size() + 1010 < max_request_head_bytes)
        many += "x-f: " + std::string(1000, 'a') + "\r\n";
    // The 9 bytes taken off are "x-g: " (5) and the two closing line ends (4), which makes the
    // head exactly as long as the limit.
    many += "x-g: " + std::string(max_request_head_bytes - many.size() - 9, 'b') + "\r\n\r\n";
    ASSERT_EQ(many.size(), max_request_head_bytes);
    for (std::size_t read_size : {std::size_t{1000}, whole}) {
        SCOPED_TRACE(read_size);
        EXPECT_EQ(serve(many, read_size).seen, std::vector<std::string>{"GET /a"});
    }
}

// A request waiting on the backend holds its headers: however the head is made up, they may take
// no more than about twice its bytes. A field of a few bytes costs more than those bytes, so the
// worst heads are those of as many fields as the parser takes, each as small as can be.
TEST(HttpLayer, HeadersTakeAtMostTwiceTheHead) {
    // The room fresh storage gets, and the bookkeeping of max_request_fields fields.
    constexpr std::size_t fixed_bytes = 16 * 1024;
    const std::string line = "GET /a HTTP/1.1\r\n";
    const auto filled = [&](std::size_t count) {
        const std::size_t value = (max_request_head_bytes - line.size() - 2) / count - 4;
        std::string fields;
        for (std::size_t i = 0; i < count; ++i) fields += "x:" + std::string(value, 'v') + "\r\n";
        return fields;
    };
    const struct {
        std::string_view name;
        std::string fields;
    } cases[] = {
        {"as many empty fields as a head may have", many_fields(max_request_fields)},
        {"104,000 empty fields", many_fields(104'000)},
        {"as many fields as a head may have, filling it", filled(max_request_fields)},
        {"one field filling the head", filled(1)},
        // The text grows to twice its size for the second field.
        {"a field of 128 KiB and an empty one", "x:" + std::string(131'072, 'v') + "\r\na:\r\n"},
    };
    for (const auto& c : cases) {
        const std::string head = line + c.fields + "\r\n";
        // Whole, and after its first byte alone, as when it arrives in pieces.
        for (const bool in_pieces : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (in_pieces ? ", in pieces" : ", whole"));
            HttpRequest request;
            RequestParser parser(request);
            boost::beast::error_code ec;
            std::size_t used =
                in_pieces ? parser.put_head(std::string_view(head).substr(0, 1), ec) : 0;
            used += parser.put_head(std::string_view(head).substr(used), ec);
            EXPECT_LE(request.headers.storage_bytes(), 2 * head.size() + fixed_bytes)
                << request.headers.fields().size() << " fields held, " << ec.message();
        }
    }
}

TEST(HttpRequest, PathOfEachTargetForm) {
    const struct {
        std::string_view target;
        std::string_view path;
    } cases[] = {
        {"/rpc", "/rpc"},
        {"/rpc?x=1", "/rpc"},
        {"", "/"},
        {"?x", "/"},
        {"http://localhost/rpc", "/rpc"},
        {"HTTPS://localhost:8080/a/b?x=/c", "/a/b"},
        {"http://localhost", "/"},
        {"http://localhost?x=/a", "/"},
        {"http://user@h:1/", "/"},
        {"ftp://localhost/rpc", "ftp://localhost/rpc"},  // no scheme this layer serves
        {"http:/rpc", "http:/rpc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        HttpRequest request;
        request.target = c.target;
        EXPECT_EQ(request.path(), c.path);
    }
}

TEST(Headers, FindsTheFirstOfANameInAnyCase) {
    Headers headers;
    // The value is far longer than Beast's own fields can hold, so it also shows that Headers has
    // no such limit.
    headers.insert("X-Forwarded-Prefix", std::string(300'000, 'a'));
    headers.insert("x-forwarded-prefix", "/second");
    headers.insert("Expect", "100-continue");
    ASSERT_TRUE(headers.find("x-forwarded-prefix"));
    // The length is enough to tell the two apart: the second value, "/second", has 7 characters.
    EXPECT_EQ(headers.find("x-forwarded-prefix")->size(), 300'000u);
    EXPECT_EQ(headers[boost::beast::http::field::expect], "100-continue");
    // Indexing gives an empty string for an absent field, the same as for one with an empty value.
    // Only find tells the two apart.
    EXPECT_EQ(headers[boost::beast::http::field::host], "");
    EXPECT_FALSE(headers.find("x-other"));
    // A name that only begins like a stored one is another name.
    EXPECT_FALSE(headers.find("x-forwarded"));
    // The reverse of the check above: here the stored "Expect" is the beginning of the name asked
    // for.
    EXPECT_FALSE(headers.find("expected"));
    // The repeated name is kept as a field of its own, though lookups return only the first.
    EXPECT_EQ(headers.fields().size(), 3u);
}

// Names and values share one buffer that grows as fields arrive: every field must read back
// whole and in order of arrival after many growths, empty values included, and a copy or a
// moved-to container must stand on its own.
TEST(Headers, KeepsEveryFieldInOrderThroughGrowthCopiesAndMoves) {
    struct Case {
        std::string name;
        std::string value;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 200; ++i) {
        // Seven names repeat through 200 fields, and every fifth value is empty. The others grow
        // by 37 bytes per step up to 7,363, about 592,000 bytes in all, and the letter changes
        // with i so that a misplaced value is noticed.
        cases.push_back({"X-Field-" + std::to_string(i % 7),
                         i % 5 == 0 ? std::string()
                                    : std::string(static_cast<std::size_t>(i * 37), 'a' + i % 26)});
    }
    // Lands at index 200, the one field here whose name Beast knows; expect_all relies on that
    // position.
    cases.push_back({"Content-Type", "application/json"});

    auto filled = [&] {
        Headers headers;
        for (const auto& c : cases) headers.insert(c.name, c.value);
        return headers;
    };
    // The ASSERT only leaves this lambda, not the test, but it keeps the loop from reading past
    // the end of cases when there are too many fields.
    auto expect_all = [&](const Headers& headers) {
        ASSERT_EQ(headers.fields().size(), cases.size());
        std::size_t at = 0;
        for (const auto field : headers.fields()) {
            SCOPED_TRACE(at);
            EXPECT_EQ(field.name_text, cases[at].name);
            EXPECT_EQ(field.value, cases[at].value);
            ++at;
        }
        EXPECT_EQ(headers.fields()[200].name, boost::beast::http::field::content_type);
        EXPECT_EQ(headers.fields()[0].name, boost::beast::http::field::unknown);
        // Repeated names: the first one counts.
        EXPECT_EQ(headers.find("x-field-3"), cases[3].value);
        EXPECT_EQ(headers[boost::beast::http::field::content_type], "application/json");
    };

    Headers headers = filled();
    expect_all(headers);
    // The copy is taken before the move, so both containers should hold the full list whatever
    // happens to headers afterwards.
    const Headers copy = headers;
    Headers moved = std::move(headers);
    // Gives the moved-from object a known empty state, then reuses it. Had the copy or the
    // moved-to container still depended on its storage, the new field would disturb them, which is
    // why both are checked only after this.
    headers = Headers();
    headers.insert("Host", "localhost");
    expect_all(copy);
    expect_all(moved);
    EXPECT_EQ(headers.fields().size(), 1u);
    EXPECT_EQ(headers[boost::beast::http::field::host], "localhost");
}

// The storage of a request's headers is handed to the next request on the thread: nothing of
// the first may show in the second.
TEST(Headers, StartsEmptyWithStorageOfAnEarlierRequest) {
    {
        // The inner scope matters: first must be destroyed before second is created, or there
        // would be no storage to hand on.
        Headers first;
        first.insert("Origin", "https://elsewhere.example");
        first.insert("Host", "a");
    }
    Headers second;
    EXPECT_EQ(second.fields().size(), 0u);
    // Origin is set only in the first container, so finding it here, by field or by name below,
    // would mean old content is visible.
    EXPECT_FALSE(second.find(boost::beast::http::field::origin));
    second.insert("Host", "b");
    EXPECT_EQ(second.fields().size(), 1u);
    EXPECT_EQ(second[boost::beast::http::field::host], "b");
    EXPECT_FALSE(second.find("origin"));
}

}  // namespace
}  // namespace zarn::http
