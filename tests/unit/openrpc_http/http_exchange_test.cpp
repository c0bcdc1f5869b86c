// The HTTP transport against real HTTP servers on 127.0.0.1, run in this process on
// threads of their own, so that the client's io_context can be driven, or destroyed, on its own.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <set>
#include <thread>

#include "base/use_tuple.hpp"
#include "openrpc/fake_backend.hpp"
#include "openrpc_http/curl_client.hpp"
#include "openrpc_http/curl_error.hpp"
#include "openrpc_http/http_transport.hpp"

namespace zarn::openrpc {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Kind = OpenRpcError::Kind;
using namespace std::chrono_literals;

// The exact bytes expected from the first call on a new transport, so the order of the members
// counts too. The id is 1 because each transport starts its own count there.
constexpr std::string_view ping_envelope =
    R"({"jsonrpc":"2.0","method":"server.ping","params":{},"id":1})";

json::Value parse(std::string_view text) { return json::read(text).value(); }

// For header names, which HTTP lets a peer write in either case. The detour through unsigned char
// matters because tolower is undefined for negative values, and a char past 0x7F can be one.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

using testing::Reply;

// A whole response; "connection: close" keeps curl from holding the connection for reuse.
Reply http_reply(unsigned status, std::string_view reason, std::string_view body,
                 std::string_view extra_headers = "") {
    // Body and reason trade places on the way through. The extra headers are appended as they
    // stand, so each must bring its own line end, as "Location: /other\r\n" does.
    return testing::http_reply(status, body, reason,
                               "connection: close\r\n" + std::string(extra_headers));
}

Reply json_reply(std::string_view body) { return http_reply(200, "OK", body); }

// The reply to a JSON-RPC request whose result echoes the request's id.
Reply echo_id(std::string_view request) {
    // Dereferenced unchecked: a responder is called only with a request that complete_request_body
    // has already accepted.
    auto body = parse(*testing::complete_request_body(request));
    auto id = std::to_string(body.at("id").as_uint64());
    // For a request with id 3 the body is {"jsonrpc":"2.0","result":{"echo":3},"id":3}, so a
    // caller can read from its result which id it was given.
    return json_reply(R"({"jsonrpc":"2.0","result":{"echo":)" + id + R"(},"id":)" + id + "}");
}

// One io_context on one thread runs the accept loop and a coroutine for each connection, so those
// need no locks among themselves. Only the request log is shared with the test's thread under a
// mutex. hold_until and on_request write plain members that the server's thread reads without a
// lock, so call them before the first request is sent.
class LocalServer {
  public:
    using Responder = std::function<Reply(std::string_view request)>;

    // Port 0 lets the system pick a free port, so several servers can live side by side; port()
    // tells which one it was.
    explicit LocalServer(Responder responder)
        : responder_(std::move(responder)),
          acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          gate_(io_, std::chrono::steady_clock::time_point::max()) {
        // Spawned before the thread starts: run() returns at once when it finds no work, and the
        // pending accept is what keeps it going until stop().
        asio::co_spawn(io_, accept_loop(), rethrow);
        thread_ = std::thread([this] { io_.run(); });
    }

    // A fixed reply is a responder that ignores the request; each request gets a copy of the same
    // bytes and the same action.
    explicit LocalServer(Reply reply) : LocalServer([reply](std::string_view) { return reply; }) {}

    // Closes every connection: whatever the client still holds is then refused or ended.
    ~LocalServer() {
        // stop() may be called from another thread and makes run() return even with operations
        // pending. The join must follow before any member goes, since the coroutines use them all
        // and destroying a joinable thread ends the process.
        io_.stop();
        thread_.join();
    }

    // With an empty path the result is just scheme, host and port, the form the proxy test passes
    // as its proxy setting.
    std::string url(std::string_view path = "/rpc") const {
        return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // Answers nothing before `count` requests have arrived: calls that waited for each other
    // would never get there.
    void hold_until(std::size_t count) { hold_until_ = count; }

    // Runs on the server's thread once a complete request has arrived, before its answer.
    void on_request(std::function<void()> hook) { on_request_ = std::move(hook); }

    // Every complete request so far, in arrival order.
    std::vector<std::string> requests() const {
        // Returns a copy, so the caller can go on reading it while the server's thread appends.
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    // An exception from a coroutine, for instance from a responder, leaves run() on the server's
    // thread and so ends the process loudly. With asio::detached it would vanish and the test
    // would merely see a dead connection.
    static void rethrow(std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            // The error comes back as part of the tuple instead of being thrown, here and in the
            // reads and writes below.
            auto [ec, socket] = co_await acceptor_.async_accept(base::use_tuple);
            if (ec) co_return;
            // Each connection gets its own coroutine, so one that waits at the gate or hangs does
            // not keep others from being accepted.
            asio::co_spawn(io_, serve(std::move(socket)), rethrow);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        std::string received;
        char buf[65536];
        for (;;) {
            std::optional<std::string_view> body;
            // Tested before reading: bytes left over from the previous round may already hold a
            // whole request, and a read would then wait for data that never comes.
            while (!(body = testing::complete_request_body(received))) {
                auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), base::use_tuple);
                // The client has closed or the connection broke. Returning destroys the socket,
                // which closes this side.
                if (ec) co_return;
                received.append(buf, n);
            }
            // The body is a view into `received`, so its distance from the start is the length of
            // the head. A body of 59 bytes at offset 100 gives 159, the end of this request and
            // the start of whatever follows.
            const std::size_t end =
                static_cast<std::size_t>(body->data() - received.data()) + body->size();
            // Copied before the erase, which shifts the buffer and leaves `body` pointing at the
            // wrong bytes. From here on only `request` may be used.
            std::string request = received.substr(0, end);
            received.erase(0, end);
            {
                std::lock_guard lock(mutex_);
                // Logged before the hook and the gate, so a test woken by either already finds the
                // request in requests().
                requests_.push_back(request);
            }
            if (on_request_) on_request_();
            // With a hold of 24, requests 1 to 23 wait here and the 24th opens the gate for them
            // all; later ones pass straight through. With the default of 0 the first request
            // already passes.
            if (++arrived_ < hold_until_) {
                co_await gate_.async_wait(base::use_tuple);
            } else {
                // The timer is set to the end of time, so this cancel is what ends the waits. Each
                // waiter resumes with an error in its tuple, which is ignored on purpose.
                gate_.cancel();
            }
            // Past a hang, and an answered one, whatever else comes is served until the client
            // leaves.
            Reply reply = responder_(request);
            // A plain hang writes nothing and a close ends without a word. Only a respond or a
            // close leaves the loop; after the two hangs the connection stays open and the loop
            // reads on.
            if (reply.action == Reply::Action::respond ||
                reply.action == Reply::Action::answered_hang)
                co_await asio::async_write(socket, asio::buffer(reply.bytes), base::use_tuple);
            if (reply.action == Reply::Action::respond || reply.action == Reply::Action::close)
                co_return;
        }
    }

    asio::io_context io_;  // first, so that it ends last, with the frames that hold sockets
    Responder responder_;
    tcp::acceptor acceptor_;
    asio::steady_timer gate_;
    std::size_t hold_until_ = 0;
    // Counts requests over all connections, not per connection, and is touched on the server's
    // thread alone.
    std::size_t arrived_ = 0;
    std::function<void()> on_request_;
    // Mutable so that requests() can lock it while const.
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A port on which nothing listens: bound for a moment, then given back.
std::uint16_t refusing_port() {
    // The port number is read while the acceptor is still open; its destruction on return is what
    // makes later connects be refused.
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// A client that ignores proxy settings in the environment. The time limit is a safety net for
// cases that must not wait: a fault there shows as Timeout instead of a test that never ends.
std::shared_ptr<HttpClient> local_client(HttpClientSettings settings = {}) {
    // A proxy the caller has set is kept, which the proxy test relies on.
    settings.proxy = settings.proxy.value_or("");
    // Zero counts as not set, so a test that asks for a short limit such as 200 ms keeps it.
    if (settings.timeout == 0ms) settings.timeout = 10s;
    return HttpClient::create(std::move(settings));
}

class HttpExchangeTest : public ::testing::Test {
  protected:
    // Ids go on counting across calls on the same transport: the first call sends 1, the next 2.
    RpcResult<json::Value> ping(const OpenRpcTransport& transport) {
        return testing::run_task(io, transport.call_raw("server.ping", boost::json::object()));
    }

    // Makes a new transport each time, so the id is 1 in every such call and canned replies can
    // carry "id":1. The default client is new for each call as well, since default arguments are
    // evaluated at the call.
    RpcResult<json::Value> ping(const std::string& url,
                                std::shared_ptr<HttpClient> client = local_client()) {
        auto transport = new_http_transport(url, std::move(client));
        return ping(*transport);
    }

    asio::io_context io;
};

// The head and the body of a request as the server received it.
std::pair<std::string, std::string> split_request(std::string_view request) {
    // The head keeps the line end of its last header, so a search for "\r\nname: value\r\n" finds
    // that one too. From "A: 1\r\n\r\n{}" the blank line is found at 4, the head is "A: 1\r\n" and
    // the body starts at 8.
    auto end = request.find("\r\n\r\n");
    return {std::string(request.substr(0, end + 2)), std::string(request.substr(end + 4))};
}

TEST_F(HttpExchangeTest, PostsTheEnvelopeAsJson) {
    LocalServer server(echo_id);
    auto transport = new_http_transport(server.url(), local_client());
    auto first = ping(*transport);
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(first.value(), parse(R"({"echo":1})"));
    // A body past 1 KiB, which curl would announce with "Expect: 100-continue" by default.
    const std::string big(4000, 'x');
    // Sent on the same transport as the first call, hence the id 2 expected below.
    auto second = testing::run_task(io, transport->call_raw("m", json::Value(big)));
    ASSERT_TRUE(second.ok()) << second.error().message();

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto [head, body] = split_request(requests[0]);
    // rfind with position 0 can match only at the very start, so this is a starts-with test that
    // does not scan the whole head.
    EXPECT_EQ(head.rfind("POST /rpc HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(lower(head).find("\r\ncontent-type: application/json\r\n"), std::string::npos)
        << head;
    EXPECT_EQ(body, ping_envelope);

    auto [big_head, big_body] = split_request(requests[1]);
    EXPECT_EQ(lower(big_head).find("expect:"), std::string::npos) << big_head;
    EXPECT_EQ(big_body, R"({"jsonrpc":"2.0","method":"m","params":")" + big + R"(","id":2})");
}

// A status of 299 shows that success is not limited to 200. The chunk sizes are hexadecimal: 11 is
// 17 bytes and 15 is 21, cut between two members. In the last case 0xFF and the 0xC3 that no
// continuation byte follows are replaced one by one, giving two U+FFFD.
TEST_F(HttpExchangeTest, RepliesThatYieldAResult) {
    struct {
        const char* label;
        Reply reply;
        const char* result;
    } cases[] = {
        {"plain", json_reply(R"({"jsonrpc":"2.0","result":{"a":[1,2]},"id":1})"), R"({"a":[1,2]})"},
        {"status 299", http_reply(299, "Fine", R"({"jsonrpc":"2.0","result":true,"id":1})"),
         "true"},
        {"chunked body",
         testing::raw_reply(
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
             "11\r\n{\"jsonrpc\":\"2.0\",\r\n15\r\n\"result\":\"ok\",\"id\":1}\r\n0\r\n\r\n"),
         R"("ok")"},
        {"invalid UTF-8 replaced",
         json_reply("{\"jsonrpc\":\"2.0\",\"result\":\"a\xFF\xC3z\",\"id\":1}"),
         "\"a\xEF\xBF\xBD\xEF\xBF\xBDz\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LocalServer server(c.reply);
        auto outcome = ping(server.url());
        // Exactly one request: the client neither retried nor asked twice.
        EXPECT_EQ(server.requests().size(), 1u);
        ASSERT_TRUE(outcome.ok()) << outcome.error().message();
        // Compared as parsed values, so spacing in the expected text does not matter.
        EXPECT_EQ(outcome.value(), parse(c.result));
    }
}

// Outside the success range the status alone decides and the body is not decoded. The message is
// built from the number, not from the server's reason: "404 Nope" still reads "404 Not Found". A
// 204 counts as success, so its missing body fails later, in the decoder. A result of null counts
// as no result.
TEST_F(HttpExchangeTest, RepliesThatYieldAnError) {
    struct {
        const char* label;
        Reply reply;
        Kind kind;
        const char* message;  // exact, or null for curl's own text or the decoder's
    } cases[] = {
        {"JSON-RPC error",
         json_reply(
             R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":1})"),
         Kind::RpcError, "Method not found"},
        {"neither result nor error", json_reply(R"({"jsonrpc":"2.0","result":null,"id":1})"),
         Kind::InvalidResponse, "Response contains neither result nor error"},
        {"404 with a body", http_reply(404, "Nope", "no such endpoint"), Kind::HttpError,
         "HTTP error: 404 Not Found"},
        {"500 without a body", http_reply(500, "Oops", ""), Kind::HttpError,
         "HTTP error: 500 Internal Server Error"},
        // Waiting for this body would never end: only the head may be read.
        {"404 whose body never comes",
         testing::answered_hang_reply("HTTP/1.1 404 Not Found\r\nContent-Length: 1000\r\n\r\n"),
         Kind::HttpError, "HTTP error: 404 Not Found"},
        {"redirect not followed",
         http_reply(307, "Elsewhere", "see /other", "Location: /other\r\n"), Kind::HttpError,
         "HTTP error: 307 Temporary Redirect"},
        {"redirect whose body stops short",
         testing::answered_hang_reply(
             "HTTP/1.1 302 Found\r\nLocation: /other\r\nContent-Length: 1000\r\n\r\nsee /o"),
         Kind::HttpError, "HTTP error: 302 Found"},
        {"redirect without a body", http_reply(301, "Moved", "", "Location: /other\r\n"),
         Kind::HttpError, "HTTP error: 301 Moved Permanently"},
        {"unknown status", http_reply(599, "Odd", ""), Kind::HttpError,
         "HTTP error: 599 <unknown status code>"},
        {"204 with nothing to decode",
         testing::raw_reply("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"),
         Kind::ParseError, nullptr},
        {"closed without an answer", testing::close_reply(), Kind::HttpError, nullptr},
        {"not HTTP", testing::raw_reply("hello\r\n\r\n"), Kind::HttpError, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LocalServer server(c.reply);
        auto outcome = ping(server.url());
        // Also proves that redirects were left alone, since following one would reach this same
        // server as a second request.
        EXPECT_EQ(server.requests().size(), 1u);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().kind(), c.kind) << outcome.error().message();
        if (c.message) {
            EXPECT_EQ(outcome.error().message(), c.message);
        } else {
            EXPECT_FALSE(outcome.error().message().empty());
        }
    }
}

TEST_F(HttpExchangeTest, ClientFailuresKeepCurlsText) {
    // Takes the request and never answers, so only the client's own 200 ms limit can end that
    // call.
    LocalServer silent(testing::hang_reply());
    HttpClientSettings impatient;
    impatient.timeout = 200ms;
    const std::string refused = "http://127.0.0.1:" + std::to_string(refusing_port()) + "/rpc";
    struct {
        const char* label;
        std::string url;
        std::shared_ptr<HttpClient> client;
        Kind kind;
    } cases[] = {
        {"connection refused", refused, local_client(), Kind::ConnectionError},
        {"server never answers", silent.url(), local_client(impatient), Kind::Timeout},
        {"not a URL", "no url at all", local_client(), Kind::HttpError},
        {"not HTTP", "ftp://127.0.0.1/rpc", local_client(), Kind::HttpError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto outcome = ping(c.url, c.client);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().kind(), c.kind) << outcome.error().message();
        // curl's own words, without the prefix of a failed status.
        const std::string& message = outcome.error().message();
        EXPECT_FALSE(message.empty());
        // That prefix belongs to replies that did arrive with a failing status; here no HTTP reply
        // came at all.
        EXPECT_NE(message.rfind("HTTP error", 0), 0u) << message;
    }
}

TEST_F(HttpExchangeTest, WithoutAClientNothingIsSent) {
    LocalServer server(echo_id);
    // The null pointer takes the place of the default client and goes into the transport as it is.
    auto outcome = ping(server.url(), nullptr);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind(), Kind::HttpError);
    EXPECT_EQ(outcome.error().message(), "HTTP client not initialized");
    // The server is up and would have answered, so an empty log shows that the call failed before
    // sending.
    EXPECT_TRUE(server.requests().empty());
}

// The server answers none before it holds all of them, so the calls must be in flight together;
// the context runs on a few threads.
TEST_F(HttpExchangeTest, ConcurrentCallsOnOneTransportGetDistinctIds) {
    constexpr std::size_t calls = 24;
    LocalServer server(echo_id);
    // Must come before the calls start. If the transport sent them one after another, the first
    // would wait at the gate until the client's 10 s limit and fail as Timeout.
    server.hold_until(calls);
    auto transport = new_http_transport(server.url(), local_client());
    // Sized up front, so the references the coroutines hold stay valid. Each coroutine writes only
    // its own element, so the threads need no lock.
    std::vector<std::optional<RpcResult<json::Value>>> outcomes(calls);
    for (auto& outcome : outcomes) {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                outcome.emplace(co_await transport->call_raw("m", nullptr));
            },
            [](std::exception_ptr e) {
                if (e) std::rethrow_exception(e);
            });
    }
    std::vector<std::thread> threads;
    // Started after all calls are spawned. run() returns once no work is left, so the joins below
    // also wait for the last call.
    for (int i = 0; i < 3; ++i) threads.emplace_back([this] { io.run(); });
    for (auto& t : threads) t.join();

    std::set<std::uint64_t> ids;
    for (auto& outcome : outcomes) {
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(outcome->ok()) << outcome->error().message();
        ids.insert(outcome->value().at("echo").as_uint64());
    }
    // With 24 distinct ids, the smallest 1 and the largest 24, the set can only be 1 to 24 without
    // a gap.
    EXPECT_EQ(ids.size(), calls);
    EXPECT_EQ(*ids.begin(), 1u);
    EXPECT_EQ(*ids.rbegin(), calls);
    // The counter holds the next id to give out, so it stands at 25 after 24 calls.
    EXPECT_EQ(transport->next_id.load(), calls + 1);
}

TEST_F(HttpExchangeTest, CancelledCallEndsItsTransferAndLeavesNothingOpen) {
    // The first call sets up the driver, whose own descriptors stay.
    EXPECT_FALSE(ping("http://127.0.0.1:" + std::to_string(refusing_port())).ok());
    // Counted after the first call and before the server exists; the block below closes the server
    // again before the second count.
    const std::size_t fds_before = testing::open_fd_count();
    std::optional<RpcResult<json::Value>> outcome;
    {
        LocalServer server(testing::hang_reply());
        asio::cancellation_signal cancel;
        // Emitted on the client's thread, where the call runs.
        server.on_request(
            [&] { asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); }); });
        auto transport = new_http_transport(server.url(), local_client());
        // Binding the slot to the completion handler is what makes co_spawn pass the emitted
        // signal on to the coroutine.
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                outcome.emplace(co_await transport->call_raw("m", nullptr));
            },
            asio::bind_cancellation_slot(cancel.slot(), [](std::exception_ptr e) {
                if (e) std::rethrow_exception(e);
            }));
        // Returns only when nothing is pending on the context, so the transfer has been wound up
        // by then and not just abandoned.
        io.run();
        EXPECT_EQ(server.requests().size(), 1u);
    }
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->ok());
    // The kind tells the cancel from the safety net: a call that had run into the time limit would
    // be a Timeout.
    EXPECT_EQ(outcome->error().kind(), Kind::HttpError);
    EXPECT_EQ(testing::open_fd_count(), fds_before);
}

TEST_F(HttpExchangeTest, DestroyingTheContextFreesACallInFlight) {
    const std::size_t fds_before = testing::open_fd_count();
    // The coroutine's function object takes over the only strong reference, so the weak one
    // expires exactly when that object is destroyed.
    auto frame_alive = std::make_shared<int>(0);
    std::weak_ptr<int> frame_watch = frame_alive;
    bool finished = false;
    {
        LocalServer server(testing::hang_reply());
        // A context of its own instead of the fixture's, because it has to be destroyed in the
        // middle of the test.
        auto client_io = std::make_unique<asio::io_context>();
        std::atomic<bool> arrived = false;
        // The flag is set through the client's context, so the loop below, which runs one handler
        // at a time, is woken by the very handler that sets it.
        server.on_request([&] { asio::post(*client_io, [&] { arrived = true; }); });
        auto transport = new_http_transport(server.url(), local_client());
        asio::co_spawn(
            *client_io,
            [&, keep = std::move(frame_alive)]() -> asio::awaitable<void> {
                co_await transport->call_raw("m", nullptr);
                finished = true;
            },
            asio::detached);
        while (!arrived) client_io->run_one();
        // Destroyed while the call is suspended and the server still holds the connection. The
        // transport is still alive at this point and goes only at the end of the block.
        client_io.reset();
    }
    // The frame was destroyed where it stood, not resumed with an error, so the line after the
    // await never ran.
    EXPECT_FALSE(finished);
    EXPECT_TRUE(frame_watch.expired());
    EXPECT_EQ(testing::open_fd_count(), fds_before);
}

TEST_F(HttpExchangeTest, ClientSettingsShapeTheRequest) {
    LocalServer server([](std::string_view request) {
        // Only the first path redirects. The repeated request goes to /other and gets the echo, so
        // the exchange ends after two requests.
        if (request.rfind("POST /rpc ", 0) == 0)
            return http_reply(307, "Temporary Redirect", "", "Location: /other\r\n");
        return echo_id(request);
    });
    HttpClientSettings settings;
    settings.follow_redirects = true;
    settings.headers = {"X-Trace: 7"};
    // Runs on the raw curl handle, for options the settings have no field for; the user agent
    // checked below shows that it took effect.
    settings.configure = [](CURL* easy) { curl_easy_setopt(easy, CURLOPT_USERAGENT, "probe/1"); };
    auto outcome = ping(server.url(), local_client(std::move(settings)));
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    EXPECT_EQ(outcome.value(), parse(R"({"echo":1})"));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto [head, body] = split_request(requests[1]);
    // 307 repeats the POST with its body.
    EXPECT_EQ(head.rfind("POST /other HTTP/1.1\r\n", 0), 0u) << head;
    // Curl repeats the same bytes, so the id is still 1 although this is the second request.
    EXPECT_EQ(body, ping_envelope);
    EXPECT_NE(lower(head).find("\r\nx-trace: 7\r\n"), std::string::npos) << head;
    EXPECT_NE(lower(head).find("\r\nuser-agent: probe/1\r\n"), std::string::npos) << head;
}

// The server stands in for a proxy: the request names the real server, which need not exist.
TEST_F(HttpExchangeTest, ProxySettingCarriesTheCall) {
    LocalServer proxy(echo_id);
    HttpClientSettings settings;
    settings.proxy = proxy.url("");
    // Names under .invalid are reserved and never resolve, so success means the client left the
    // host name to the proxy.
    auto outcome = ping("http://backend.invalid:8080/rpc", local_client(std::move(settings)));
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    // A proxy is sent the full URL in the request line, where a direct server would see only the
    // path /rpc.
    EXPECT_EQ(requests[0].rfind("POST http://backend.invalid:8080/rpc HTTP/1.1\r\n", 0), 0u)
        << requests[0];
}

// Checks the mapping alone, with no network. A system time-out wins over the curl code: a failed
// connect with ETIMEDOUT is a Timeout, with ECONNREFUSED a ConnectionError. An unknown host or
// proxy also counts as a connection error. The message is the detail without its trailing newline,
// or curl's standard text for the code when there is no detail.
TEST(CurlFailure, TimeOutFirstThenConnectingElseHttpError) {
    struct {
        const char* label;
        CURLcode code;
        long os_errno;
        const char* detail;
        Kind kind;
        const char* message;
    } cases[] = {
        {"curl's time limit", CURLE_OPERATION_TIMEDOUT, 0, "Operation timed out after 200 ms\n",
         Kind::Timeout, "Operation timed out after 200 ms"},
        {"connect failed by a system time-out", CURLE_COULDNT_CONNECT, ETIMEDOUT,
         "Failed to connect: Connection timed out", Kind::Timeout,
         "Failed to connect: Connection timed out"},
        {"read failed by a system time-out", CURLE_RECV_ERROR, ETIMEDOUT, "", Kind::Timeout,
         curl_easy_strerror(CURLE_RECV_ERROR)},
        {"refused", CURLE_COULDNT_CONNECT, ECONNREFUSED, "Failed to connect: refused",
         Kind::ConnectionError, "Failed to connect: refused"},
        {"unknown host", CURLE_COULDNT_RESOLVE_HOST, 0, "", Kind::ConnectionError,
         curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST)},
        {"unknown proxy", CURLE_COULDNT_RESOLVE_PROXY, 0, "", Kind::ConnectionError,
         curl_easy_strerror(CURLE_COULDNT_RESOLVE_PROXY)},
        {"nothing received", CURLE_GOT_NOTHING, 0, "Empty reply from server", Kind::HttpError,
         "Empty reply from server"},
        {"bad URL", CURLE_URL_MALFORMAT, 0, "", Kind::HttpError,
         curl_easy_strerror(CURLE_URL_MALFORMAT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto error = curl_failure(c.code, c.os_errno, c.detail);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.message(), c.message);
    }
}

}  // namespace
}  // namespace zarn::openrpc
