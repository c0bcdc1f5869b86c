#include "openrpc/unix_exchange.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <tuple>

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
// What a part of a reply may take in reads that do not wait before the rest goes through the
// event loop.
constexpr std::size_t most_read_at_once = 2 * largest_read;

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

// Whether the caller has cancelled the call, from the state of the coroutine that made it. Asked
// after every completed step, before the next is started: the one cancellation a caller emits
// reaches only an operation still pending, and a backend that streams without pause makes every
// read complete before it could. (Read inline, not through an awaitable of its own: awaiting
// anything once cancelled throws.)
bool is_cancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

enum class Part { head, body };

// Reads what `fd` holds without waiting: the bytes read, eof at the end, or would_block.
std::size_t receive_now(int fd, asio::mutable_buffer into, error_code& ec) {
    for (;;) {
        const ssize_t n = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
            ec = asio::error::eof;
            return 0;
        }
        if (errno == EINTR) continue;
        ec.assign(errno, boost::system::system_category());
        return 0;
    }
}

// Feeds `parser` from `connection` until it holds the whole head or the whole message. What has
// arrived is read at once; the connection joins the event loop only to wait for more.
asio::awaitable<error_code> read_part(UnixConnection& connection, boost::beast::flat_buffer& buffer,
                                      ResponseReader& parser, Part part) {
    parser.eager(part == Part::body);
    const auto done = [&] {
        return part == Part::head ? parser.is_header_done() : parser.is_done();
    };
    std::size_t read_at_once = 0;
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
        std::size_t n = 0;
        if (connection.joined()) {
            std::tie(ec, n) = co_await connection.socket().async_read_some(into, use_tuple);
        } else {
            n = receive_now(connection.native_handle(), into, ec);
            if (ec == asio::error::would_block) {
                ec = connection.join(co_await asio::this_coro::executor);
                if (ec) co_return ec;
                std::tie(ec, n) = co_await connection.socket().async_read_some(into, use_tuple);
            } else if (!ec && (read_at_once += n) >= most_read_at_once) {
                // A reply that keeps coming is read through the event loop from here on, so
                // that the thread's other connections still get their turns meanwhile.
                if (auto join_ec = connection.join(co_await asio::this_coro::executor))
                    co_return join_ec;
            }
        }
        buffer.commit(n);
        if (is_cancelled(co_await asio::this_coro::cancellation_state)) {
            co_return asio::error::operation_aborted;
        }
        if (ec == asio::error::eof) {
            if (!parser.got_some()) co_return http::error::end_of_stream;
            error_code eof_ec;
            parser.put_eof(eof_ec);
            if (eof_ec) co_return eof_ec;
            if (done()) co_return error_code{};
            co_return http::error::partial_message;
        }
        if (ec) co_return ec;
    }
}

// The request head and the pieces of an envelope.
constexpr std::size_t most_request_parts = 1 + most_envelope_parts;
using RequestParts = std::array<asio::const_buffer, most_request_parts>;

// Sends `parts` whole without waiting when the socket takes them at once, as it takes a request
// of the usual size: no trip through the event loop. Returns what was sent; `ec` is would_block
// when the rest must wait for room.
std::size_t send_now(int fd, RequestParts& parts, error_code& ec) {
    std::size_t sent = 0;
    for (;;) {
        iovec vectors[most_request_parts];
        int count = 0;
        for (const auto& part : parts) {
            if (part.size() == 0) continue;
            vectors[count].iov_base = const_cast<void*>(part.data());
            vectors[count].iov_len = part.size();
            ++count;
        }
        if (count == 0) return sent;
        msghdr message{};
        message.msg_iov = vectors;
        message.msg_iovlen = static_cast<std::size_t>(count);
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0) {
            const int e = errno;
            if (e == EINTR) continue;
            ec.assign(e, boost::system::system_category());
            return sent;
        }
        std::size_t left = static_cast<std::size_t>(n);
        sent += left;
        for (auto& part : parts) {
            const std::size_t taken = std::min(left, part.size());
            part += taken;
            left -= taken;
        }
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

// One exchange over a new connection; the body of a 2xx reply is left in `body`, whose storage
// is reused.
asio::awaitable<RpcResult<Unit>> exchange(const std::string& socket_path, const std::string& path,
                                          EnvelopeParts envelope, std::string& body) {
    auto connected = try_connect_unix(socket_path);
    if (!connected) connected.emplace(co_await connect_unix(socket_path));
    if (!*connected) co_return std::move(*connected).error();
    // Closed when this frame ends, by whatever path, including destruction on cancellation.
    UnixConnection connection = std::move(*connected).value();

    if (!is_valid_target(path)) {
        co_return OpenRpcError::http_error("Failed to build request: invalid request target " +
                                           std::string(path));
    }
    // The head is written into the read buffer, which is idle until the request is out, and
    // goes with the envelope in one gathered write.
    base::Recycled<boost::beast::flat_buffer> buffer;
    std::size_t envelope_size = 0;
    for (std::string_view part : envelope) envelope_size += part.size();
    write_head(*buffer, path, envelope_size);
    {
        RequestParts request{};
        request[0] = buffer->data();
        for (std::size_t i = 0; i < envelope.size() && i < most_envelope_parts; ++i)
            request[i + 1] = asio::buffer(envelope[i]);
        error_code ec;
        send_now(connection.native_handle(), request, ec);
        if (ec == asio::error::would_block) {
            ec = connection.join(co_await asio::this_coro::executor);
            if (!ec) {
                auto [write_ec, n] =
                    co_await asio::async_write(connection.socket(), request, use_tuple);
                ec = write_ec;
            }
        }
        if (ec) co_return exchange_failure("Request failed: ", ec);
        buffer->clear();
    }
    if (is_cancelled(co_await asio::this_coro::cancellation_state)) {
        co_return exchange_failure("Request failed: ", asio::error::operation_aborted);
    }
    // The backend needs a moment to answer. The connections already waiting have their turn
    // first: under load the reply has mostly arrived by then and is read at once.
    co_await asio::post(co_await asio::this_coro::executor, use_tuple);
    if (is_cancelled(co_await asio::this_coro::cancellation_state)) {
        co_return exchange_failure("Request failed: ", asio::error::operation_aborted);
    }

    std::optional<ResponseReader> parser;
    // Interim 1xx heads are skipped; the final head follows them on the same connection.
    for (;;) {
        parser.emplace();
        parser->body_limit(boost::none);
        parser->header_limit(response_head_limit);
        if (auto ec = co_await read_part(connection, *buffer, *parser, Part::head)) {
            co_return exchange_failure("Request failed: ", ec);
        }
        const unsigned status = parser->status();
        if (status < 100) {
            co_return exchange_failure("Request failed: ", http::error::bad_status);
        }
        if (status >= 200 || status == 101) break;
    }
    // The body goes straight into the caller's storage.
    body.clear();
    parser->body().swap(body);
    if (!parser->is_done()) {
        // Each read takes what the buffer has room for: a large reply gets its room up front and
        // arrives in reads of up to 64 KiB instead of what the head needed.
        const auto remaining = parser->content_length_remaining();
        const std::size_t room = static_cast<std::size_t>(
            std::min<std::uint64_t>(remaining ? *remaining : largest_read, largest_read));
        if (buffer->capacity() - buffer->size() < room) buffer->reserve(buffer->size() + room);
        if (auto ec = co_await read_part(connection, *buffer, *parser, Part::body)) {
            co_return exchange_failure("Failed to read response body: ", ec);
        }
    }
    parser->body().swap(body);

    const unsigned status = parser->status();
    // Judged only now, so that the message of a failed status carries the whole body.
    if (status < 200 || status > 299) {
        std::string message = "HTTP " + std::to_string(status) + " ";
        message += status_reason(status);
        message += " from ";
        message += path;
        message += ": ";
        message += utf8::to_lossy(body);
        co_return OpenRpcError::http_error(std::move(message));
    }
    co_return Unit{};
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

RpcResult<std::string> decode_written(const std::string& body,
                                      boost::json::monotonic_resource* storage, Framing framing) {
    // A reply taken whole is JSON, so its UTF-8 needs no look of its own.
    if (auto result = plain_rpc_result(body, framing)) return std::move(*result);
    if (auto fault = utf8::validate(body)) {
        return OpenRpcError::parse_error("Response is not valid UTF-8: " + *fault);
    }
    return decode_rpc_response_written(body, storage, framing);
}

}  // namespace

asio::awaitable<RpcResult<json::Value>> post_envelope_unix(
    const std::string& socket_path, const std::string& path, std::string_view envelope,
    boost::json::monotonic_resource* result_storage) {
    co_return co_await post_and_decode<json::Value>(
        socket_path, path, {&envelope, 1},
        [result_storage](const std::string& body) { return decode_value(body, result_storage); });
}

asio::awaitable<RpcResult<std::string>> post_envelope_unix_written(
    const std::string& socket_path, const std::string& path, EnvelopeParts envelope,
    Framing framing, boost::json::monotonic_resource* error_storage) {
    co_return co_await post_and_decode<std::string>(
        socket_path, path, envelope, [error_storage, framing](const std::string& body) {
            return decode_written(body, error_storage, framing);
        });
}

}  // namespace zarn::openrpc
