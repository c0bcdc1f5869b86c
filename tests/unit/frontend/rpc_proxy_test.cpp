/*
 * Tests the path of a JSON-RPC call through handle_rpc: the body is checked and parsed, written
 * anew with an id of the proxy's own, sent to the backend over a Unix socket, and the reply is
 * written anew with the caller's id. The fixture runs the handler on its own io_context, against a
 * FakeBackend or a path where nothing listens. Beside the response, tests look at what the backend
 * received, what the BackendState reported and what the on_call listener was told. A FakeBackend
 * has to be stopped and the context run out before its connections are read.
 */
#include "frontend/rpc_proxy.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "backend_reports.hpp"
#include "openrpc/fake_backend.hpp"

namespace zarn::frontend {
namespace {

namespace asio = boost::asio;
using zarn::testing::BackendChange;
using zarn::testing::BackendReports;
using zarn::testing::FakeBackend;
using zarn::testing::Reply;

// The id is null because a body that does not parse has no id to echo.
constexpr std::string_view parse_error_reply =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";

// The id goes in as JSON text, so a string id would have to bring its own quotes.
std::string unavailable(std::string_view id) {
    return R"({"jsonrpc":"2.0","id":)" + std::string(id) +
           R"(,"error":{"code":-32000,"message":"Backend unavailable"}})";
}

std::string envelope_of(std::string_view request) {
    return std::string(zarn::testing::complete_request_body(request).value());
}

class RpcProxyTest : public ::testing::Test {
  protected:
    // Makes a new proxy for each request, so no backend state carries over from one to the next.
    // What the handler writes to stderr is kept in stderr_text for tests that expect silence.
    http::HttpResponse handle(std::string body, std::string backend_path) {
        auto proxy = std::make_shared<const IndexerProxy>(IndexerProxy{std::move(backend_path)});
        http::HttpRequest request;
        request.method = boost::beast::http::verb::post;
        request.method_text = "POST";
        request.target = "/rpc";
        request.body = std::move(body);
        ::testing::internal::CaptureStderr();
        auto response = zarn::testing::run_task(io, handle_rpc(proxy, request));
        stderr_text = ::testing::internal::GetCapturedStderr();
        return response;
    }

    // handle_rpc with a backend giving `reply`; returns the response and what the backend saw.
    std::pair<http::HttpResponse, std::vector<zarn::testing::Connection>> with_backend(
        std::string body, Reply reply) {
        FakeBackend backend(io, socket_path, std::move(reply));
        auto response = handle(std::move(body), socket_path);
        // Stopping comes first so that io.run() can return once the remaining handlers are done.
        // The restart then makes the context usable for the next request of the same test.
        backend.stop();
        io.run();
        io.restart();
        return {std::move(response), backend.connections()};
    }

    // Errors inside JSON-RPC also travel as HTTP 200, so this serves for results and failures
    // alike. A second header would fail it. A failed assertion leaves only this helper, not the
    // calling test.
    void expect_json(const http::HttpResponse& response, std::string_view body) {
        EXPECT_EQ(response.status, 200u);
        ASSERT_EQ(response.headers.size(), 1u);
        EXPECT_EQ(response.headers[0].first, "content-type");
        EXPECT_EQ(response.headers[0].second, "application/json");
        EXPECT_EQ(response.body, body);
    }

    // A proxy for socket_path whose backend state tells `reports`.
    std::shared_ptr<const IndexerProxy> counting_proxy() {
        // Unlike the proxy in handle(), this one is meant to be shared by several requests, so
        // that changes between them can be seen.
        return std::make_shared<const IndexerProxy>(
            IndexerProxy{socket_path, std::make_shared<BackendState>(reports.report())});
    }

    static http::HttpRequest post(std::string body) {
        http::HttpRequest request;
        request.method = boost::beast::http::verb::post;
        request.method_text = "POST";
        request.target = "/rpc";
        request.body = std::move(body);
        return request;
    }

    asio::io_context io;
    zarn::testing::TempDir dir;
    std::string socket_path = dir.file("backend.sock");
    std::string stderr_text;
    BackendReports reports;
};

TEST_F(RpcProxyTest, BodiesThatAreNotJsonNeverReachTheBackend) {
    // 128 nested arrays are one level too many: the next test sends 127 and gets through.
    const std::string deep_128 = std::string(128, '[') + std::string(128, ']');
    const char* bodies[] = {"hello", "", "{\"method\":\"a\"} x", "{\"a\":1,}"};
    std::vector<std::string> cases(std::begin(bodies), std::end(bodies));
    cases.push_back(deep_128);
    for (const auto& body : cases) {
        SCOPED_TRACE(body.substr(0, 40));
        auto [response, connections] = with_backend(body, zarn::testing::close_reply());
        expect_json(response, parse_error_reply);
        // Not even the probe may be made, so the body has to be parsed before any connection is
        // opened.
        EXPECT_TRUE(connections.empty());
    }
}

TEST_F(RpcProxyTest, ForwardsTheReencodedRequestAndEchoesTheCallersId) {
    const std::string deep_127 = std::string(127, '[') + std::string(127, ']');
    // The backend sees id 1 whatever the caller sent, and the caller's own id comes back in the
    // reply. Missing params become {}, but a null stays null; a method that is missing or no
    // string becomes "". A body that is valid JSON but no object is forwarded too, with an empty
    // method and a null id. Object members are written in sorted order, so the id {"b":1,"a":2}
    // returns as {"a":2,"b":1}. Numbers are written anew as well: 1e2 becomes 100.0.
    struct {
        std::string body;
        std::string forwarded;
        std::string id;
    } cases[] = {
        {R"({"jsonrpc":"2.0","method":"server.ping","id":"a"})",
         R"({"jsonrpc":"2.0","method":"server.ping","params":{},"id":1})", R"("a")"},
        {R"({"method":"db.list","id":7,"extra":true})",
         R"({"jsonrpc":"2.0","method":"db.list","params":{},"id":1})", "7"},
        {R"({"method":"m"})", R"({"jsonrpc":"2.0","method":"m","params":{},"id":1})", "null"},
        {R"({"method":"m","id":{"b":1,"a":2}})",
         R"({"jsonrpc":"2.0","method":"m","params":{},"id":1})", R"({"a":2,"b":1})"},
        {R"({"method":"m","params":null,"id":1})",
         R"({"jsonrpc":"2.0","method":"m","params":null,"id":1})", "1"},
        {R"({"method":"m","params":{"z":[1],"a":"\u00e9\n"},"id":-3})",
         R"({"jsonrpc":"2.0","method":"m","params":{"a":"é\n","z":[1]},"id":1})", "-3"},
        {R"({"method":"m","params":[1,2],"id":1,"id":2})",
         R"({"jsonrpc":"2.0","method":"m","params":[1,2],"id":1})", "2"},
        {R"({"method":42,"id":1.5})", R"({"jsonrpc":"2.0","method":"","params":{},"id":1})", "1.5"},
        {R"({"params":1,"id":null})", R"({"jsonrpc":"2.0","method":"","params":1,"id":1})", "null"},
        {R"([{"method":"m","id":1}])", R"({"jsonrpc":"2.0","method":"","params":{},"id":1})",
         "null"},
        {" \"text\" \n", R"({"jsonrpc":"2.0","method":"","params":{},"id":1})", "null"},
        {deep_127, R"({"jsonrpc":"2.0","method":"","params":{},"id":1})", "null"},
        // The last of a repeated name counts; names and texts are decoded and written again.
        {R"({"method":"m","\u006dethod":"a\"b\u00e9\/","id":1})",
         R"({"jsonrpc":"2.0","method":"a\"bé/","params":{},"id":1})", "1"},
        {R"( { "id" : [ 1 , { "b" : 1 , "a" : 2 } ] , "method" : "m" , "params" : { "b" : 1e2 , "a" : [ ] } } )",
         R"({"jsonrpc":"2.0","method":"m","params":{"a":[],"b":100.0},"id":1})",
         R"([1,{"a":2,"b":1}])"},
        {R"({"method":"m","params":[1e0000000001],"id":1})",
         R"({"jsonrpc":"2.0","method":"m","params":[10.0],"id":1})", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60));
        // The same reply for each row, with its members out of order, so that the check below also
        // covers sorting in the result.
        auto [response, connections] = with_backend(
            c.body,
            zarn::testing::json_reply(R"({"jsonrpc":"2.0","result":{"y":1,"x":[]},"id":1})"));
        expect_json(response, R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"result":{"x":[],"y":1}})");
        // One connection for the probe and one for the call; a retry would show up as a third.
        ASSERT_EQ(connections.size(), 2u);
        EXPECT_EQ(connections[0].received, "");  // the probe
        EXPECT_EQ(envelope_of(connections[1].received), c.forwarded);
        // A successful call must leave nothing in the log.
        EXPECT_EQ(stderr_text, "");
    }
}

TEST_F(RpcProxyTest, BackendOutcomes) {
    // A reply counts as an answer if it has an error with code and message or a result that is not
    // null; otherwise the caller gets "Backend unavailable". The reply's id is checked for its
    // type, not its value: 99 is accepted though 1 was sent, while null and "1" are not. An error
    // wins over a result beside it, and null data is left out. The lowest 64-bit code,
    // -9223372036854775808, must come through unchanged.
    struct {
        const char* label;
        Reply reply;
        std::string body;  // with the caller's id 5
    } cases[] = {
        {"error without data",
         zarn::testing::json_reply(
             R"({"jsonrpc":"2.0","error":{"message":"nope","code":-32601},"id":1})"),
         R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"nope"}})"},
        {"error message needing escapes",
         zarn::testing::json_reply(
             R"({"jsonrpc":"2.0","error":{"code":1,"message":"a\"b\\c\nd\u0001"},"id":1})"),
         R"({"jsonrpc":"2.0","id":5,"error":{"code":1,"message":"a\"b\\c\nd\u0001"}})"},
        {"error with data",
         zarn::testing::json_reply(
             R"({"jsonrpc":"2.0","error":{"code":-9223372036854775808,"message":"m","data":{"x":1}},"id":1})"),
         R"({"jsonrpc":"2.0","id":5,"error":{"code":-9223372036854775808,"message":"m","data":{"x":1}}})"},
        {"error with null data",
         zarn::testing::json_reply(
             R"({"jsonrpc":"2.0","error":{"code":2,"message":"m","data":null},"id":1})"),
         R"({"jsonrpc":"2.0","id":5,"error":{"code":2,"message":"m"}})"},
        {"error wins over result",
         zarn::testing::json_reply(
             R"({"jsonrpc":"2.0","result":1,"error":{"code":3,"message":"m"},"id":1})"),
         R"({"jsonrpc":"2.0","id":5,"error":{"code":3,"message":"m"}})"},
        {"error reply with null id",
         zarn::testing::json_reply(
             R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"m"},"id":null})"),
         unavailable("5")},
        {"error reply with string id",
         zarn::testing::json_reply(
             R"({"jsonrpc":"2.0","error":{"code":1,"message":"m"},"id":"1"})"),
         unavailable("5")},
        {"null result", zarn::testing::json_reply(R"({"jsonrpc":"2.0","result":null,"id":1})"),
         unavailable("5")},
        {"result to be put in order",
         zarn::testing::json_reply(
             R"( {"id":1, "result":{"b":1, "a":[ {"y":"\u00e9","x":-0} ]}, "jsonrpc":"2.0"} )"),
         R"({"jsonrpc":"2.0","id":5,"result":{"a":[{"x":-0.0,"y":"é"}],"b":1}})"},
        {"result beside a skipped number too large for a double",
         zarn::testing::json_reply(R"({"jsonrpc":"2.0","result":2,"id":1,"x":1e400})"),
         R"({"jsonrpc":"2.0","id":5,"result":2})"},
        {"result of any type",
         zarn::testing::json_reply(R"({"jsonrpc":"2.0","result":"s","id":99})"),
         R"({"jsonrpc":"2.0","id":5,"result":"s"})"},
        {"HTTP 500", zarn::testing::http_reply(500, "oops"), unavailable("5")},
        {"not UTF-8",
         zarn::testing::json_reply("{\"jsonrpc\":\"2.0\",\"result\":\"\xff\",\"id\":1}"),
         unavailable("5")},
        {"closed without an answer", zarn::testing::close_reply(), unavailable("5")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto [response, connections] = with_backend(R"({"method":"m","id":5})", c.reply);
        expect_json(response, c.body);
        // Also holds for replies that could not be used: the call is not sent again.
        EXPECT_EQ(connections.size(), 2u);
    }
}

TEST_F(RpcProxyTest, NoBackendListening) {
    // The caller's id 7 is still echoed, since the request was parsed before the connection
    // failed.
    auto response = handle(R"({"method":"db.list","id":7})", dir.file("missing.sock"));
    expect_json(
        response,
        R"({"jsonrpc":"2.0","id":7,"error":{"code":-32000,"message":"Backend unavailable"}})");
    EXPECT_EQ(stderr_text, "");
}

// The backend path is used as text: bytes that are not UTF-8 stand as U+FFFD.
TEST_F(RpcProxyTest, BackendPathWithInvalidUtf8IsUsedAsText) {
    // The file name holds the three UTF-8 bytes of U+FFFD, while the proxy below is given the
    // single byte 0xff in their place. They meet only if the path is converted before connecting.
    FakeBackend backend(io, dir.file("b\xef\xbf\xbd.sock"),
                        zarn::testing::json_reply(R"({"jsonrpc":"2.0","result":1,"id":1})"));
    auto response = handle(R"({"method":"m","id":1})", dir.file("b\xff.sock"));
    backend.stop();
    io.run();
    expect_json(response, R"({"jsonrpc":"2.0","id":1,"result":1})");
    // The probe and the call both arrived under the converted name.
    EXPECT_EQ(backend.connections().size(), 2u);
}

TEST_F(RpcProxyTest, BodiesThatCannotBeTakenAsText) {
    // Here the body never becomes text, so the answer is plain text with a 4xx status instead of a
    // JSON-RPC error. The index in a message counts bytes from 0: in {"a followed by 0xff the bad
    // byte is the fourth, index 3. In ab followed by 0xc3 the sequence starts at index 2 and ends
    // too soon, which is worded as incomplete rather than invalid.
    struct {
        const char* label;
        http::BodyStatus status;
        std::string error;
        std::string body;
        unsigned code;
        std::string text;
    } cases[] = {
        {"too large", http::BodyStatus::too_large, "", "", 413,
         "Failed to buffer the request body: length limit exceeded"},
        {"read failed", http::BodyStatus::failed, "connection reset", "", 400,
         "Failed to buffer the request body: connection reset"},
        {"invalid UTF-8", http::BodyStatus::complete, "", "{\"a\xff\"}", 400,
         "Request body didn't contain valid UTF-8: invalid utf-8 sequence of 1 bytes from index 3"},
        {"truncated UTF-8", http::BodyStatus::complete, "", "ab\xc3", 400,
         "Request body didn't contain valid UTF-8: incomplete utf-8 byte sequence from index 2"},
    };
    // One backend serves all rows, because none of them may reach it; the check comes after the
    // loop.
    FakeBackend backend(io, socket_path, zarn::testing::close_reply());
    auto proxy = std::make_shared<const IndexerProxy>(IndexerProxy{socket_path});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        http::HttpRequest request;
        request.body = c.body;
        // Set by hand in place of a real failed or oversized read; for those two rows the body
        // stays empty and the status alone decides.
        request.body_status = c.status;
        request.body_error = c.error;
        auto response = zarn::testing::run_task(io, handle_rpc(proxy, request));
        EXPECT_EQ(response.status, c.code);
        ASSERT_EQ(response.headers.size(), 1u);
        EXPECT_EQ(response.headers[0].first, "content-type");
        EXPECT_EQ(response.headers[0].second, "text/plain; charset=utf-8");
        EXPECT_EQ(response.body, c.text);
    }
    backend.stop();
    io.run();
    EXPECT_TRUE(backend.connections().empty());
}

TEST_F(RpcProxyTest, BackendCallsCountInTheBackendStateAndRefusalsDoNot) {
    auto proxy = counting_proxy();
    // Sends through the one shared proxy, so the changes below come from a single backend state.
    auto send = [&](http::HttpRequest request) {
        ::testing::internal::CaptureStderr();
        auto response = zarn::testing::run_task(io, handle_rpc(proxy, request));
        ::testing::internal::GetCapturedStderr();
        return response;
    };
    // No FakeBackend has been started yet, so the socket file does not exist and connecting gives
    // error 2.
    const BackendChange down{
        false, "Failed to connect to " + socket_path + ": No such file or directory (os error 2)"};

    expect_json(send(post(R"({"method":"m","id":1})")), unavailable("1"));
    expect_json(send(post(R"({"method":"m","id":2})")), unavailable("2"));
    // Two calls failed but one change is told: the second failure finds the state already down.
    EXPECT_EQ(reports.changes(), std::vector<BackendChange>{down});

    // The backend is back, but requests refused before any call to it tell nothing.
    FakeBackend backend(io, socket_path,
                        zarn::testing::json_reply(
                            R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"no"},"id":1})"));
    expect_json(send(post("not json")), parse_error_reply);
    http::HttpRequest too_large = post("");
    too_large.body_status = http::BodyStatus::too_large;
    EXPECT_EQ(send(std::move(too_large)).status, 413u);
    EXPECT_EQ(send(post("\xff")).status, 400u);
    // Still only the first change: neither the 413, the 400 nor the parse error says anything
    // about the backend, so they must not mark it as up.
    EXPECT_EQ(reports.changes(), std::vector<BackendChange>{down});

    // An error reply is the backend's own answer.
    expect_json(send(post(R"({"method":"m","id":3})")),
                R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"no"}})");
    // A JSON-RPC error is proof enough that the backend is up again, and coming back carries no
    // detail text.
    EXPECT_EQ(reports.changes(), (std::vector<BackendChange>{down, {true, ""}}));
    backend.stop();
    io.run();
    // Both belong to the last request, its probe and its call. The three refused ones opened
    // nothing.
    EXPECT_EQ(backend.connections().size(), 2u);
}

TEST_F(RpcProxyTest, ACallItsClientCancelsTellsNothingOfTheBackend) {
    auto proxy = counting_proxy();
    // The backend takes the request and holds it without a reply, so the call can end only by the
    // cancellation.
    FakeBackend backend(io, socket_path, zarn::testing::hang_reply());
    // Declared here so that it outlives the coroutine, whose completion handler is bound to its
    // slot.
    asio::cancellation_signal cancel;
    // The client goes away while the backend holds its request.
    backend.on_request(
        [&] { asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); }); });
    http::HttpRequest request = post(R"({"method":"slow","id":1})");
    bool done = false;
    // co_spawn takes the cancellation slot from the completion handler it is given, so an emit on
    // the signal reaches the coroutine and the backend call it is waiting for.
    asio::co_spawn(
        io, handle_rpc(proxy, request),
        asio::bind_cancellation_slot(cancel.slot(),
                                     [&](std::exception_ptr, http::HttpResponse) { done = true; }));
    while (!done) ASSERT_NE(io.run_one(), 0u);
    backend.stop();
    io.run();
    const auto connections = backend.connections();
    // The probe and the call: the cancellation came only after the request had been sent.
    ASSERT_EQ(connections.size(), 2u);
    // Giving up the call must also close its connection, or the backend would go on holding it.
    EXPECT_TRUE(connections[1].closed_by_client);
    // A cancelled call is neither a failure nor an answer, so the state stays as it was and no
    // change is told.
    EXPECT_TRUE(reports.changes().empty());
}

// What a listener is told of each call: once per call, whichever way it ends, with the texts as
// sent and the backend's error code; the service's own refusals never reached the backend.
TEST_F(RpcProxyTest, TellsItsListenerOfEveryCallOnce) {
    using Outcome = CallRecord::Outcome;
    // A copy of what one CallRecord says, owning its texts so that they can be compared after the
    // call is over.
    struct Told {
        std::string method, params, id;
        Outcome outcome;
        // Filled from the backend's error reply; the other outcomes leave it at 0.
        int error_code;
        // Whether time was spent on the backend. This holds for a failed connection too, but not
        // for a request that was refused beforehand.
        bool timed;
    };
    const std::string error_reply =
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32001,"message":"no such database"}})";
    // Method, params and id are expected as they are forwarded or echoed: missing params are told
    // as {}, and the string id "x" keeps its quotes because it is JSON text. A refused body tells
    // an empty method, {} and null, even the one that breaks off after its "method" member, since
    // nothing of it was parsed.
    struct Case {
        std::string body;
        http::BodyStatus status;
        std::optional<Reply> reply;  // none: no backend listens
        Told told;
    } cases[] = {
        {R"({"jsonrpc":"2.0","method":"db.delete","params":{"name":"a"},"id":"x"})",
         http::BodyStatus::complete,
         zarn::testing::json_reply(R"({"jsonrpc":"2.0","result":{},"id":1})"),
         {"db.delete", R"({"name":"a"})", R"("x")", Outcome::result, 0, true}},
        // An escaped method is told decoded, whether its written form keeps an escape or not.
        {R"({"jsonrpc":"2.0","method":"line\nbreak","id":4})",
         http::BodyStatus::complete,
         std::nullopt,
         {"line\nbreak", "{}", "4", Outcome::backend_unavailable, 0, true}},
        {R"({"jsonrpc":"2.0","method":"db.\u0064elete","params":{"name":"b"},"id":2})",
         http::BodyStatus::complete,
         zarn::testing::json_reply(error_reply),
         {"db.delete", R"({"name":"b"})", "2", Outcome::error, -32001, true}},
        {R"({"jsonrpc":"2.0","method":"server.ping","id":3})",
         http::BodyStatus::complete,
         std::nullopt,
         {"server.ping", "{}", "3", Outcome::backend_unavailable, 0, true}},
        {R"({"jsonrpc":"2.0","method":)",
         http::BodyStatus::complete,
         std::nullopt,
         {"", "{}", "null", Outcome::refused, 0, false}},
        {"\"\xff\"",
         http::BodyStatus::complete,
         std::nullopt,
         {"", "{}", "null", Outcome::refused, 0, false}},
        {"",
         http::BodyStatus::too_large,
         std::nullopt,
         {"", "{}", "null", Outcome::refused, 0, false}},
        {"",
         http::BodyStatus::failed,
         std::nullopt,
         {"", "{}", "null", Outcome::refused, 0, false}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::optional<FakeBackend> backend;
        // Without a reply no backend is started, so connecting to the path fails and the outcome
        // is backend_unavailable.
        if (c.reply) backend.emplace(io, socket_path, *c.reply);
        IndexerProxy proxy{socket_path};
        std::vector<Told> told;
        // Set before the proxy is moved into a shared const object, after which it could not be
        // changed. It writes to `told` by reference, which outlives the call.
        proxy.on_call = [&](const CallRecord& call) {
            told.push_back({std::string(call.method), std::string(call.params_json),
                            std::string(call.id_json), call.outcome, call.error_code,
                            call.backend_time.count() > 0});
        };
        http::HttpRequest request = post(c.body);
        request.body_status = c.status;
        ::testing::internal::CaptureStderr();
        (void)zarn::testing::run_task(
            io, handle_rpc(std::make_shared<const IndexerProxy>(std::move(proxy)), request));
        (void)::testing::internal::GetCapturedStderr();
        // Rows without a backend skip this; the run and restart below still leave the context
        // ready for the next row.
        if (backend) backend->stop();
        io.run();
        io.restart();
        // Exactly one record, so a path that told the listener twice or not at all fails here,
        // before told[0] is read.
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].method, c.told.method);
        EXPECT_EQ(told[0].params, c.told.params);
        EXPECT_EQ(told[0].id, c.told.id);
        EXPECT_EQ(told[0].outcome, c.told.outcome);
        EXPECT_EQ(told[0].error_code, c.told.error_code);
        EXPECT_EQ(told[0].timed, c.told.timed);
    }
}

}  // namespace
}  // namespace zarn::frontend
