/*
 * Runs OpenRpcTransport against a FakeBackend on a Unix socket and checks both ends: the outcome
 * the caller gets, and the bytes and connections the backend saw. Most reply tests go through
 * exchange(), which makes a transport with new_unix, sends one ping and collects what was printed
 * on stderr meanwhile. Others construct the transport directly, which skips the probe connection,
 * to look at ids, concurrency, cancellation and failures to connect. The fixture's io_context
 * drives client and backend alike, so a test that runs it by hand has to stop the backend before
 * run() can return.
 */
#include "openrpc/transport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "openrpc/fake_backend.hpp"

namespace zarn::openrpc {
namespace {

namespace asio = boost::asio;
using testing::FakeBackend;
using testing::Reply;
using Kind = OpenRpcError::Kind;

// The exact bytes of the first ping on a new transport, header order included. The body is 59
// bytes long, and its id is 1 because ids start there; a changed method or params needs a new
// Content-Length.
constexpr std::string_view ping_request =
    "POST /rpc HTTP/1.1\r\n"
    "Content-Type: application/json\r\n"
    "Host: localhost\r\n"
    "Content-Length: 59\r\n"
    "\r\n"
    R"({"jsonrpc":"2.0","method":"server.ping","params":{},"id":1})";

// For JSON written in the tests: the value is taken without a check, so the text has to be valid.
json::Value parse(std::string_view text) { return json::read(text).value(); }

// The lines written to stderr while `f` runs.
template <class F>
std::string stderr_of(F&& f) {
    ::testing::internal::CaptureStderr();
    // gtest allows one stderr capture at a time. If f throws, the capture has to be ended before
    // the exception goes on, or the next CaptureStderr would abort the test program. For the same
    // reason calls must not be nested.
    try {
        f();
    } catch (...) {
        ::testing::internal::GetCapturedStderr();
        throw;
    }
    return ::testing::internal::GetCapturedStderr();
}

// The members are initialised in the order they are declared, so dir has to stay above
// socket_path, which is made from it.
class TransportTest : public ::testing::Test {
  protected:
    // new_unix on the backend's socket, then one call_raw.
    RpcResult<json::Value> probe_and_call(FakeBackend& backend, std::string method,
                                          json::Value params) {
        // The coroutine takes its arguments by value, so they live in its frame across each
        // co_await.
        return testing::run_until_done(
            io, &backend,
            [](std::string path, std::string method,
               json::Value params) -> asio::awaitable<RpcResult<json::Value>> {
                auto transport = co_await OpenRpcTransport::new_unix(path);
                // A failed probe ends the task here, so its ConnectionError comes back the same
                // way as an error of the call itself.
                if (!transport) co_return std::move(transport).error();
                co_return co_await transport.value()->call_raw(method, std::move(params));
            }(backend.path(), std::move(method), std::move(params)));
    }

    RpcResult<json::Value> ping(FakeBackend& backend) {
        return probe_and_call(backend, "server.ping", boost::json::object());
    }

    // A ping against a backend answering `reply`: the outcome and what went to stderr. Checks
    // that the backend got the probe and then exactly the request.
    std::pair<RpcResult<json::Value>, std::string> exchange(Reply reply) {
        // The optional is filled inside the lambda and read once the capture has ended. The
        // connection checks use EXPECT because ASSERT can't be used in a function that returns a
        // value; the size is therefore tested again before indexing.
        FakeBackend backend(io, socket_path, std::move(reply));
        std::optional<RpcResult<json::Value>> outcome;
        std::string err = stderr_of([&] { outcome.emplace(ping(backend)); });
        auto connections = backend.connections();
        EXPECT_EQ(connections.size(), 2u);
        if (connections.size() == 2) {
            EXPECT_EQ(connections[0].received, "");
            EXPECT_EQ(connections[1].received, ping_request);
        }
        return {std::move(*outcome), std::move(err)};
    }

    asio::io_context io;
    testing::TempDir dir;
    std::string socket_path = dir.file("backend.sock");
};

// The call does not reuse the probe's connection: the probe closes its own without sending a byte,
// and the request arrives on a second one, which the client also closes.
TEST_F(TransportTest, ProbesWithAnEmptyConnectionThenPostsTheExactRequest) {
    FakeBackend backend(io, socket_path,
                        testing::json_reply(R"({"jsonrpc":"2.0","result":{"a":1},"id":1})"));
    auto outcome = ping(backend);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    EXPECT_EQ(outcome.value(), parse(R"({"a":1})"));

    auto connections = backend.connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0].received, "");
    EXPECT_TRUE(connections[0].closed_by_client);
    EXPECT_EQ(connections[1].received, ping_request);
    EXPECT_TRUE(connections[1].closed_by_client);
}

// Calls write_request directly, with no traffic. The envelope's members keep a fixed order while
// those inside params come out sorted, and null params are written as null, not left out.
TEST_F(TransportTest, EnvelopeCarriesMethodAndParamsAsGiven) {
    struct {
        const char* label;
        std::string method;
        const char* params;
        const char* envelope;
    } cases[] = {
        {"empty object", "server.ping", "{}",
         R"({"jsonrpc":"2.0","method":"server.ping","params":{},"id":1})"},
        {"null params", "db.list", "null",
         R"({"jsonrpc":"2.0","method":"db.list","params":null,"id":1})"},
        {"empty method", "", "{}", R"({"jsonrpc":"2.0","method":"","params":{},"id":1})"},
        {"escaped method", "a\"b\\c\n", "[]",
         R"({"jsonrpc":"2.0","method":"a\"b\\c\n","params":[],"id":1})"},
        {"members sorted", "m", R"({"z":1,"a":[true,1.5,-2]})",
         R"({"jsonrpc":"2.0","method":"m","params":{"a":[true,1.5,-2],"z":1},"id":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto text = write_request(JsonRpcRequest<json::Value>{c.method, parse(c.params), 1});
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(text.value(), c.envelope);
    }
}

TEST_F(TransportTest, RepliesThatYieldAResult) {
    // The framing numbers must match the text. Chunk sizes are hexadecimal: 11 is 17 bytes, up to
    // the comma after "2.0", and 15 is the remaining 21. The body after the interim reply is 35
    // bytes. Status 299 is the upper edge of the statuses taken as success.
    struct {
        const char* label;
        Reply reply;
        const char* result;
    } cases[] = {
        {"plain", testing::json_reply(R"({"jsonrpc":"2.0","result":[1,"two"],"id":1})"),
         R"([1,"two"])"},
        {"status 299", testing::http_reply(299, R"({"jsonrpc":"2.0","result":true,"id":1})"),
         "true"},
        {"chunked body",
         testing::raw_reply(
             "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n"
             "11\r\n{\"jsonrpc\":\"2.0\",\r\n15\r\n\"result\":\"ok\",\"id\":1}\r\n0\r\n\r\n"),
         R"("ok")"},
        {"body framed by the close",
         testing::raw_reply("HTTP/1.1 200 OK\r\n\r\n{\"jsonrpc\":\"2.0\",\"result\":2,\"id\":1}"),
         "2"},
        {"interim 100 skipped",
         testing::raw_reply(
             "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\ncontent-length: 35\r\n\r\n"
             "{\"jsonrpc\":\"2.0\",\"result\":3,\"id\":1}"),
         "3"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto [outcome, err] = exchange(c.reply);
        // Here a failed ASSERT leaves the whole test, so the cases after it don't run.
        ASSERT_TRUE(outcome.ok()) << outcome.error().message();
        EXPECT_EQ(outcome.value(), parse(c.result));
        EXPECT_EQ(err, "");
    }
}

// A status outside the 200s gives an HttpError holding the body as text, with a broken byte
// replaced by U+FFFD. A 200 body is held to strict UTF-8 before it is read as JSON: the cut-off
// string is faulty both ways and is reported as UTF-8. Index 28 is the 26 bytes before the
// result's value, then the quote and the a. In each case a whole reply arrived, so stderr stays
// empty.
TEST_F(TransportTest, RepliesThatYieldAnError) {
    struct {
        const char* label;
        Reply reply;
        Kind kind;
        std::string message;
    } cases[] = {
        {"rpc error",
         testing::json_reply(
             R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"nope"},"id":1})"),
         Kind::RpcError, "nope"},
        {"300", testing::http_reply(300, "moved"), Kind::HttpError,
         "HTTP 300 Multiple Choices from /rpc: moved"},
        {"404 empty body", testing::http_reply(404, ""), Kind::HttpError,
         "HTTP 404 Not Found from /rpc: "},
        {"500", testing::http_reply(500, "oops"), Kind::HttpError,
         "HTTP 500 Internal Server Error from /rpc: oops"},
        {"503 with invalid UTF-8", testing::http_reply(503, "down\xff!"), Kind::HttpError,
         "HTTP 503 Service Unavailable from /rpc: down\xef\xbf\xbd!"},
        {"unknown status", testing::http_reply(599, "x"), Kind::HttpError,
         "HTTP 599 <unknown status code> from /rpc: x"},
        {"byte 0xFF in a 200 body",
         testing::json_reply("{\"jsonrpc\":\"2.0\",\"result\":\"a\xff\",\"id\":1}"),
         Kind::ParseError,
         "Response is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 28"},
        {"truncated UTF-8 in a 200 body", testing::json_reply("\"\xe2\x82"), Kind::ParseError,
         "Response is not valid UTF-8: incomplete utf-8 byte sequence from index 1"},
        {"null result", testing::json_reply(R"({"jsonrpc":"2.0","result":null,"id":1})"),
         Kind::InvalidResponse, "Response contains neither result nor error"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto [outcome, err] = exchange(c.reply);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().kind(), c.kind);
        EXPECT_EQ(outcome.error().message(), c.message);
        EXPECT_EQ(err, "");
    }
}

// Failures whose text after the prefix comes from the OS, the HTTP parser or the JSON reader.
TEST_F(TransportTest, BrokenExchanges) {
    struct {
        const char* label;
        Reply reply;
        Kind kind;
        const char* prefix;
        // True where the connection itself failed. The 204 case is false because its exchange
        // completes, and it is the empty body that fails as JSON.
        bool reports_connection_error;
    } cases[] = {
        {"204 with no body to decode", testing::raw_reply("HTTP/1.1 204 No Content\r\n\r\n"),
         Kind::ParseError, "Failed to parse response: ", false},
        {"closed without an answer", testing::close_reply(), Kind::HttpError,
         "Request failed: ", true},
        {"not HTTP", testing::raw_reply("SSH-2.0-OpenSSH_9.2\r\n"), Kind::HttpError,
         "Request failed: ", true},
        {"head cut short", testing::raw_reply("HTTP/1.1 200 OK\r\ncontent-le"), Kind::HttpError,
         "Request failed: ", true},
        {"body cut short",
         testing::raw_reply("HTTP/1.1 200 OK\r\ncontent-length: 40\r\n\r\n{\"json"),
         Kind::HttpError, "Failed to read response body: ", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto [outcome, err] = exchange(c.reply);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().kind(), c.kind);
        const std::string& message = outcome.error().message();
        // Something has to follow the prefix, but its wording is left open.
        EXPECT_TRUE(message.starts_with(c.prefix) && message.size() > std::strlen(c.prefix))
            << message;
        if (c.reports_connection_error) {
            // One line, carrying the same text as the error.
            EXPECT_EQ(err, "OpenRPC transport: connection error: " +
                               message.substr(std::strlen(c.prefix)) + "\n");
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

// Beast's defaults would refuse both: a body over 8 MB and a header field over 64 KB.
TEST_F(TransportTest, NoLimitOnBodyOrHeaderFieldSize) {
    // 9437184 characters, past 8 MB, with a header field of 100000. The 36 added to the content
    // length is the JSON around the string: 27 bytes up to its opening quote and 9 from its
    // closing quote on.
    const std::string big_string(9 << 20, 'x');
    auto [outcome, err] = exchange(testing::raw_reply(
        "HTTP/1.1 200 OK\r\nx-big: " + std::string(100'000, 'h') +
        "\r\ncontent-length: " + std::to_string(big_string.size() + 36) +
        "\r\n\r\n{\"jsonrpc\":\"2.0\",\"result\":\"" + big_string + "\",\"id\":1}"));
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    EXPECT_EQ(outcome.value().as_string(), big_string);
}

// Code and data must survive the way through the transport, not just the message. The data is
// asserted to be there before it is dereferenced.
TEST_F(TransportTest, RpcErrorCarriesCodeMessageAndData) {
    FakeBackend backend(
        io, socket_path,
        testing::json_reply(
            R"({"jsonrpc":"2.0","error":{"code":-5,"message":"m","data":{"x":1}},"id":1})"));
    auto outcome = ping(backend);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind(), Kind::RpcError);
    EXPECT_EQ(outcome.error().code(), -5);
    EXPECT_EQ(outcome.error().message(), "m");
    ASSERT_TRUE(outcome.error().data());
    EXPECT_EQ(*outcome.error().data(), parse(R"({"x":1})"));
}

// The backend answers both calls with id 9 and both succeed, so a reply's id is not compared with
// the request's. A failure of the first call is returned at once and shows up as the outcome.
TEST_F(TransportTest, CallsOnOneTransportCarryIdsOneThenTwo) {
    FakeBackend backend(io, socket_path,
                        testing::json_reply(R"({"jsonrpc":"2.0","result":0,"id":9})"));
    auto outcome = testing::run_until_done(
        io, &backend, [](std::string path) -> asio::awaitable<RpcResult<json::Value>> {
            auto transport = co_await OpenRpcTransport::new_unix(path);
            if (!transport) co_return std::move(transport).error();
            auto first = co_await transport.value()->call_raw("a", nullptr);
            if (!first) co_return first;
            co_return co_await transport.value()->call_raw("b", nullptr);
        }(socket_path));
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].ends_with(R"({"jsonrpc":"2.0","method":"a","params":null,"id":1})"));
    EXPECT_TRUE(requests[1].ends_with(R"({"jsonrpc":"2.0","method":"b","params":null,"id":2})"));
    EXPECT_EQ(backend.connections().size(), 3u);  // one probe for the transport, not per call
}

// Runs 32 calls on four threads over one transport. The replies carry the same id, so the ids
// checked at the end are those echoed from the requests.
TEST_F(TransportTest, ConcurrentCallsGetDistinctIdsAndTheirOwnReplies) {
    constexpr int calls = 32;
    // Echoes the received envelope as the result, so that each caller sees its own request.
    FakeBackend backend(io, socket_path, [](std::string_view request) {
        auto body = testing::complete_request_body(request).value();
        return testing::json_reply(R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(body) +
                                   "}");
    });
    const OpenRpcTransport transport(Unix{socket_path, "/rpc"});
    // Sized up front, so the slots don't move while the calls fill them from several threads, each
    // its own.
    std::vector<std::optional<RpcResult<json::Value>>> outcomes(calls);
    std::atomic<int> remaining = calls;
    for (int i = 0; i < calls; ++i) {
        // i is captured by value because the loop goes on before the coroutine runs; the rest
        // outlives the calls and is taken by reference.
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                outcomes[i].emplace(co_await transport.call_raw("m" + std::to_string(i), i));
                // The last call to finish stops the backend, which lets io.run() return on the
                // four threads. The counter is atomic because calls may end at the same moment.
                if (--remaining == 0) backend.stop();
            },
            [](std::exception_ptr e) {
                if (e) std::rethrow_exception(e);
            });
    }
    // The threads start after the calls are spawned, since run() returns at once when it finds no
    // work.
    std::vector<std::thread> pool;
    for (int t = 0; t < 3; ++t) pool.emplace_back([&] { io.run(); });
    io.run();
    // Joining makes what the other threads wrote visible here, so the outcomes may be read without
    // a lock.
    for (auto& t : pool) t.join();

    std::set<std::uint64_t> ids;
    for (int i = 0; i < calls; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(outcomes[i] && outcomes[i]->ok());
        const auto& echoed = outcomes[i]->value().as_object();
        EXPECT_EQ(echoed.at("method"), json::Value(std::string("m").append(std::to_string(i))));
        EXPECT_EQ(echoed.at("params"), json::Value(i));
        ids.insert(echoed.at("id").to_number<std::uint64_t>());
    }
    // 32 distinct ids with 1 as the lowest and 32 as the highest leave no gap, and the next one to
    // give out is 33.
    EXPECT_EQ(ids.size(), std::size_t{calls});
    EXPECT_EQ(*ids.begin(), 1u);
    EXPECT_EQ(*ids.rbegin(), std::uint64_t{calls});
    EXPECT_EQ(transport.next_id.load(), std::uint64_t{calls} + 1);
}

TEST_F(TransportTest, ConnectFailures) {
    // Over 120 bytes, more than a Unix socket address can hold on Linux. The block below makes the
    // second failure: closing the acceptor leaves its socket file behind, so a connect finds the
    // file but is refused.
    const std::string long_path = dir.file(std::string(120, 'x'));
    {
        // A socket file that nobody listens on any more.
        asio::local::stream_protocol::acceptor stale(
            io, asio::local::stream_protocol::endpoint(socket_path));
    }
    struct {
        const char* label;
        std::string path;
        std::string message;
    } cases[] = {
        {"nothing there", dir.file("missing.sock"),
         "Failed to connect to " + dir.file("missing.sock") +
             ": No such file or directory (os error 2)"},
        {"nobody listening", socket_path,
         "Failed to connect to " + socket_path + ": Connection refused (os error 111)"},
        {"path too long", long_path,
         "Failed to connect to " + long_path + ": File name too long (os error 36)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string err;
        // First the probe has to fail, then, on a transport made directly, the call; both give the
        // same kind and message.
        auto made = testing::run_task(io, OpenRpcTransport::new_unix(c.path));
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(made.error().kind(), Kind::ConnectionError);
        EXPECT_EQ(made.error().message(), c.message);

        // The same failure when the server went away between the probe and the call; no
        // connection existed, so nothing is reported on stderr.
        OpenRpcTransport transport(Unix{c.path, "/rpc"});
        std::optional<RpcResult<json::Value>> outcome;
        err = stderr_of(
            [&] { outcome.emplace(testing::run_task(io, transport.call_raw("m", nullptr))); });
        ASSERT_FALSE(outcome->ok());
        EXPECT_EQ(outcome->error().kind(), Kind::ConnectionError);
        EXPECT_EQ(outcome->error().message(), c.message);
        EXPECT_EQ(err, "");
        // The failed call has used up id 1.
        EXPECT_EQ(transport.next_id.load(), 2u);
    }
}

// The backend never answers, so cancelling is what ends the call. It comes back as an HttpError
// and not as an exception, and nothing is printed, unlike for a connection that breaks.
TEST_F(TransportTest, CancelledCallClosesItsConnectionSilently) {
    FakeBackend backend(io, socket_path, testing::hang_reply());
    const OpenRpcTransport transport(Unix{socket_path, "/rpc"});
    // Counted once the backend and the transport exist, so that the comparison at the end shows a
    // descriptor left open by the call.
    const std::size_t fds_before = testing::open_fd_count();

    asio::cancellation_signal cancel;
    // Cancels when the request has reached the backend, so the call is under way by then. A
    // cancellation signal is not thread-safe; here one thread runs both the emit and the
    // coroutine.
    backend.on_request([&] { cancel.emit(asio::cancellation_type::terminal); });
    std::optional<RpcResult<json::Value>> outcome;
    std::string err = stderr_of([&] {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                // Reached after the cancellation too, since call_raw returns its error. Stopping
                // the backend then lets io.run() end.
                outcome.emplace(co_await transport.call_raw("m", nullptr));
                backend.stop();
            },
            asio::bind_cancellation_slot(cancel.slot(), [](std::exception_ptr e) {
                if (e) std::rethrow_exception(e);
            }));
        io.run();
    });

    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().kind(), Kind::HttpError);
    EXPECT_EQ(err, "");
    auto connections = backend.connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].received.rfind("POST /rpc HTTP/1.1\r\n", 0), 0u);
    EXPECT_TRUE(connections[0].closed_by_client);
    EXPECT_EQ(testing::open_fd_count(), fds_before);
}

// A space would split the request line, so the target is refused while the request is being built.
// The backend must have received no request.
TEST_F(TransportTest, RequestTargetThatCannotBeSent) {
    FakeBackend backend(io, socket_path, testing::close_reply());
    OpenRpcTransport transport(Unix{socket_path, "/a b"});
    auto outcome = testing::run_until_done(io, &backend, transport.call_raw("m", nullptr));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind(), Kind::HttpError);
    EXPECT_EQ(outcome.error().message().rfind("Failed to build request: ", 0), 0u);
    EXPECT_TRUE(backend.requests().empty());
}

// A transport made around no poster fails its calls instead of following a null pointer.
TEST(PosterTransportTest, WithoutAPosterEveryCallFails) {
    asio::io_context io;
    OpenRpcTransport transport(std::shared_ptr<const EnvelopePoster>{});
    auto outcome = testing::run_task(io, transport.call_raw("m", nullptr));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind(), Kind::HttpError);
    EXPECT_EQ(outcome.error().message(), "transport not initialized");
}

// Typed calls: parameters written through value_from, results read through value_to.
TEST_F(TransportTest, TypedCallConvertsBothWays) {
    // The handler checks the parameters as JSON text: the map has to arrive as {"k":[1,2]}.
    // Otherwise it answers 400, and the test fails with that text in the message.
    FakeBackend backend(io, socket_path, [](std::string_view request) {
        if (request.find(R"("params":{"k":[1,2]})") == std::string_view::npos)
            return testing::http_reply(400, "unexpected params");
        if (request.find(R"("method":"sum")") != std::string_view::npos)
            return testing::json_reply(R"({"jsonrpc":"2.0","result":3,"id":1})");
        return testing::json_reply(R"({"jsonrpc":"2.0","result":"three","id":2})");
    });
    auto [sum, bad] = testing::run_until_done(
        io, &backend,
        [](std::string path)
            -> asio::awaitable<std::pair<RpcResult<std::int64_t>, RpcResult<std::int64_t>>> {
            OpenRpcTransport transport(Unix{path, "/rpc"});
            std::map<std::string, std::vector<int>> params{{"k", {1, 2}}};
            auto sum = co_await transport.call<std::int64_t>("sum", params);
            // This reply is a valid result, the string "three", which doesn't convert to an
            // integer. The exchange succeeds and the conversion fails, which gives a ParseError
            // with a prefix of its own.
            auto bad = co_await transport.call<std::int64_t>("word", params);
            co_return std::pair{std::move(sum), std::move(bad)};
        }(socket_path));
    ASSERT_TRUE(sum.ok()) << sum.error().message();
    EXPECT_EQ(sum.value(), 3);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind(), Kind::ParseError);
    EXPECT_EQ(bad.error().message().rfind("Failed to deserialize result: ", 0), 0u)
        << bad.error().message();
}

}  // namespace
}  // namespace zarn::openrpc
