// One exchange with the backend is these steps, in this order; exchange() below takes them top
// to bottom, calling for each the hooks named here. Only exchange() and read_part wait:
//   connect        try_connect_unix, connect_unix       may wait: the listen queue is full
//   send request   build_request, sent in one write     may wait: the socket has no room
//   give way       one turn of the event loop           waits
//   read head      start_head, read_part, is_interim    may wait: the reply is not there yet
//   read body      start_body, read_part                may wait: the rest is not there yet
//   judge status   judge_status
// A failed step ends the exchange with its error. The caller's cancellation is looked for after
// every step that completes and every read. The connection is closed when exchange() ends, by
// whatever path, including destruction on cancellation.

#include "openrpc/unix_exchange.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <tuple>

#include "base/cancellation.hpp"
#include "base/fast_paths.hpp"
#include "base/os_error.hpp"
#include "base/recycled.hpp"
#include "base/use_tuple.hpp"
#include "base/utf8.hpp"
#include "base/write_all.hpp"
#include "openrpc/response.hpp"
#include "openrpc/response_reader.hpp"
#include "openrpc/status_reason.hpp"
#include "openrpc/unix_connect.hpp"
#include "openrpc/unix_connection.hpp"
#include "openrpc/verbatim_result.hpp"

namespace zarn::openrpc {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

using base::use_tuple;

// The reply body is kept whole whatever its size; a reply head may be as large as the one the
// service itself accepts.
constexpr std::uint32_t response_head_limit = 417'792;
constexpr std::size_t largest_read = 65'536;
// Room for the whole of a usual reply, head and body, in one read.
constexpr std::size_t first_read = 4096;

std::string connection_error_text(const error_code& ec) {
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        ec == asio::error::eof) {
        return "connection closed before message completed";
    }
    if (ec.category() == boost::system::system_category()) return base::os_error_text(ec.value());
    return ec.message();
}

// The one line the transport writes when a connection fails; straight to fd 2 in one write so
// that concurrent calls never interleave within a line, and whatever the log settings.
void report_connection_error(std::string_view text) {
    std::string line;
    line.reserve(40 + text.size());
    line += "OpenRPC transport: connection error: ";
    line += text;
    line += '\n';
    base::write_all(STDERR_FILENO, line);
}

// A failed exchange step: reported on stderr unless the caller itself cancelled the call.
OpenRpcError exchange_failure(std::string_view prefix, const error_code& ec) {
    std::string text = connection_error_text(ec);
    if (ec != asio::error::operation_aborted) report_connection_error(text);
    return OpenRpcError::http_error(std::string(prefix) + text);
}

// A request target as an HTTP/1.1 request line can carry it: visible ASCII only.
bool is_valid_target(std::string_view target) {
    if (target.empty()) return false;
    for (unsigned char c : target)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

enum class Part { head, body };

// What a part that met the end of the stream comes to.
template <class Done>
error_code end_of_part(ResponseReader& parser, Done done) {
    if (!parser.got_some()) return http::error::end_of_stream;
    error_code ec;
    parser.put_eof(ec);
    if (ec) return ec;
    if (done()) return error_code{};
    return http::error::partial_message;
}

// Feeds `parser` from `connection` until it holds the whole head or the whole message. What has
// arrived is read at once; the connection joins the event loop only to wait for more. The
// caller's cancellation is looked for after every read: a backend that streams without pause
// makes every read complete before the one cancellation the caller emits could reach it.
asio::awaitable<error_code> read_part(UnixConnection& connection, boost::beast::flat_buffer& buffer,
                                      ResponseReader& parser, Part part) {
    parser.eager(part == Part::body);
    const auto done = [&] {
        return part == Part::head ? parser.is_header_done() : parser.is_done();
    };
    connection.restart_read_budget();
    for (;;) {
        if (buffer.size() != 0) {
            error_code ec;
            buffer.consume(parser.put(buffer.data(), ec));
            if (ec && ec != http::error::need_more) co_return ec;
            if (done()) co_return error_code{};
        }
        const std::size_t room = buffer.capacity() - buffer.size();
        const auto into = buffer.prepare(std::clamp<std::size_t>(room, first_read, largest_read));
        error_code ec;
        std::size_t n = connection.read_some_or_join(co_await asio::this_coro::executor, into, ec);
        if (ec == asio::error::would_block)
            std::tie(ec, n) = co_await connection.socket().async_read_some(into, use_tuple);
        buffer.commit(n);
        if (base::is_cancelled(co_await asio::this_coro::cancellation_state))
            co_return asio::error::operation_aborted;
        if (ec == asio::error::eof) co_return end_of_part(parser, done);
        if (ec) co_return ec;
    }
}

// The request head: these exact four lines and nothing else.
void write_head(boost::beast::flat_buffer& out, std::string_view path, std::size_t body_size) {
    char digits[24];
    const auto length = std::to_chars(digits, digits + sizeof digits, body_size).ptr - digits;
    static constexpr std::string_view first = "POST ";
    static constexpr std::string_view rest =
        " HTTP/1.1\r\nContent-Type: application/json\r\nHost: localhost\r\nContent-Length: ";
    static constexpr std::string_view end = "\r\n\r\n";
    const std::size_t size =
        first.size() + path.size() + rest.size() + static_cast<std::size_t>(length) + end.size();
    char* at = static_cast<char*>(out.prepare(size).data());
    for (std::string_view part : {first, path, rest, std::string_view(digits, length), end}) {
        std::memcpy(at, part.data(), part.size());
        at += part.size();
    }
    out.commit(size);
}

// The request head and the pieces of an envelope.
using RequestParts = std::array<asio::const_buffer, 1 + most_envelope_parts>;
static_assert(std::tuple_size_v<RequestParts> <= UnixConnection::most_send_parts);

// The hooks, in the order exchange() calls them.

// Send request: the head and the envelope, to go in one gathered write. The head is written into
// the read buffer, which is idle until the request is out.
std::optional<OpenRpcError> build_request(boost::beast::flat_buffer& buffer,
                                          const std::string& path, EnvelopeParts envelope,
                                          RequestParts& request) {
    if (!is_valid_target(path)) {
        return OpenRpcError::http_error("Failed to build request: invalid request target " +
                                        std::string(path));
    }
    std::size_t envelope_size = 0;
    for (std::string_view part : envelope) envelope_size += part.size();
    write_head(buffer, path, envelope_size);
    request[0] = buffer.data();
    for (std::size_t i = 0; i < envelope.size() && i < most_envelope_parts; ++i)
        request[i + 1] = asio::buffer(envelope[i]);
    return std::nullopt;
}

// Read head: a fresh parser for each head. Interim 1xx heads are skipped; the final head follows
// them on the same connection.
void start_head(std::optional<ResponseReader>& parser) {
    parser.emplace();
    parser->body_limit(boost::none);
    parser->header_limit(response_head_limit);
}

bool is_interim(unsigned status) { return status < 200 && status != 101; }

// Read body: it goes straight into the caller's storage. Each read takes what the buffer has room
// for: a large reply gets its room up front and arrives in reads of up to 64 KiB instead of what
// the head needed.
void start_body(ResponseReader& parser, boost::beast::flat_buffer& buffer, std::string& body) {
    body.clear();
    parser.body().swap(body);
    if (parser.is_done()) return;
    const auto remaining = parser.content_length_remaining();
    const std::size_t room = static_cast<std::size_t>(
        std::min<std::uint64_t>(remaining ? *remaining : largest_read, largest_read));
    if (buffer.capacity() - buffer.size() < room) buffer.reserve(buffer.size() + room);
}

// Judge status: only once the body is in, so that the message of a failed status carries it
// whole.
RpcResult<Unit> judge_status(unsigned status, const std::string& path, const std::string& body) {
    if (status >= 200 && status <= 299) return Unit{};
    std::string message = "HTTP " + std::to_string(status) + " ";
    message += status_reason(status);
    message += " from ";
    message += path;
    message += ": ";
    message += utf8::to_lossy(body);
    return OpenRpcError::http_error(std::move(message));
}

// One exchange over a new connection; the body of a 2xx reply is left in `body`, whose storage
// is reused.
asio::awaitable<RpcResult<Unit>> exchange(const std::string& socket_path, const std::string& path,
                                          EnvelopeParts envelope, std::string& body) {
    // Connect.
    auto connected = try_connect_unix(socket_path);
    if (!connected) connected.emplace(co_await connect_unix(socket_path));
    if (!*connected) co_return std::move(*connected).error();
    UnixConnection connection = std::move(*connected).value();
    // Send request.
    base::Recycled<boost::beast::flat_buffer> buffer;
    RequestParts request{};
    if (auto failed = build_request(*buffer, path, envelope, request)) co_return *failed;
    auto sent = connection.send_all_or_join(co_await asio::this_coro::executor, request);
    if (sent == asio::error::would_block)
        std::tie(sent, std::ignore) =
            co_await asio::async_write(connection.socket(), request, use_tuple);
    if (sent) co_return exchange_failure("Request failed: ", sent);
    buffer->clear();
    if (base::is_cancelled(co_await asio::this_coro::cancellation_state))
        co_return exchange_failure("Request failed: ", asio::error::operation_aborted);
    // Give way: the backend needs a moment to answer, and under load the reply has mostly arrived
    // once the connections already waiting have had their turn.
    co_await asio::post(co_await asio::this_coro::executor, use_tuple);
    if (base::is_cancelled(co_await asio::this_coro::cancellation_state))
        co_return exchange_failure("Request failed: ", asio::error::operation_aborted);
    std::optional<ResponseReader> parser;
    do {  // Read head.
        start_head(parser);
        if (auto ec = co_await read_part(connection, *buffer, *parser, Part::head))
            co_return exchange_failure("Request failed: ", ec);
        if (parser->status() < 100)
            co_return exchange_failure("Request failed: ", http::error::bad_status);
    } while (is_interim(parser->status()));
    start_body(*parser, *buffer, body);  // Read body.
    if (!parser->is_done()) {
        if (auto ec = co_await read_part(connection, *buffer, *parser, Part::body))
            co_return exchange_failure("Failed to read response body: ", ec);
    }
    parser->body().swap(body);
    co_return judge_status(parser->status(), path, body);  // Judge status.
}

}  // namespace

asio::awaitable<RpcResult<std::string>> http_post_unix(const std::string& socket_path,
                                                       const std::string& path, std::string body) {
    std::string reply;
    const std::string_view whole = body;
    auto done = co_await exchange(socket_path, path, {&whole, 1}, reply);
    if (!done) co_return std::move(done).error();
    co_return std::move(reply);
}

namespace {

// Posts the envelope and decodes the reply with `decode`. A reply larger than the memory the
// process may take fails this call alone: the reply is gathered and decoded inside this
// coroutine, so running out of memory surfaces here as std::bad_alloc, and the caller answers as
// for any backend that cannot be used.
template <class T, class Decode>
asio::awaitable<RpcResult<T>> post_and_decode(const std::string& socket_path,
                                              const std::string& path, EnvelopeParts envelope,
                                              Decode decode) {
    try {
        base::Recycled<std::string> body;
        auto done = co_await exchange(socket_path, path, envelope, *body);
        if (!done) co_return std::move(done).error();
        co_return decode(*body);
    } catch (const std::bad_alloc&) {
        report_connection_error("out of memory while reading the reply");
        co_return OpenRpcError::http_error("Failed to read response body: out of memory");
    }
}

RpcResult<json::Value> decode_value(const std::string& body,
                                    boost::json::monotonic_resource* storage) {
    if (auto fault = utf8::validate(body)) {
        return OpenRpcError::parse_error("Response is not valid UTF-8: " + *fault);
    }
    return parse_rpc_response(body, storage);
}

RpcResult<std::string> decode_as_text(const std::string& body,
                                      boost::json::monotonic_resource* storage,
                                      ResultWrapping wrapping) {
    // A reply taken whole is JSON, so its UTF-8 needs no look of its own.
    if constexpr (base::fast_paths) {
        if (auto result = verbatim_rpc_result(body, wrapping)) return std::move(*result);
    }
    if (auto fault = utf8::validate(body)) {
        return OpenRpcError::parse_error("Response is not valid UTF-8: " + *fault);
    }
    return decode_rpc_response_as_text(body, storage, wrapping);
}

}  // namespace

asio::awaitable<RpcResult<json::Value>> post_envelope_unix(
    const std::string& socket_path, const std::string& path, std::string_view envelope,
    boost::json::monotonic_resource* result_storage) {
    co_return co_await post_and_decode<json::Value>(
        socket_path, path, {&envelope, 1},
        [result_storage](const std::string& body) { return decode_value(body, result_storage); });
}

asio::awaitable<RpcResult<std::string>> post_envelope_unix_as_text(
    const std::string& socket_path, const std::string& path, EnvelopeParts envelope,
    ResultWrapping wrapping, boost::json::monotonic_resource* error_storage) {
    co_return co_await post_and_decode<std::string>(
        socket_path, path, envelope, [error_storage, wrapping](const std::string& body) {
            return decode_as_text(body, error_storage, wrapping);
        });
}

}  // namespace zarn::openrpc
