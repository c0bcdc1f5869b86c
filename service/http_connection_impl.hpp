#pragma once

// The HTTP/1.1 server side of one connection, generic over the byte stream so
// that it can be driven by an in-memory stream as well as by a socket.

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <optional>
#include <string>

#include "service/http_message.hpp"
#include "service/request_parser.hpp"
#include "service/response_head.hpp"
#include "service/router.hpp"

namespace zarn::service::http_detail {

namespace http = boost::beast::http;
using boost::system::error_code;
inline constexpr auto use = boost::asio::as_tuple(boost::asio::use_awaitable);

// Errors that mean the peer sent something that is not acceptable HTTP, as
// opposed to the connection ending or breaking.
inline bool is_protocol_error(const error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message &&
           ec != http::error::need_more && ec != http::error::need_buffer;
}

template <class Stream>
boost::asio::awaitable<bool> write_all(Stream& stream, std::string_view head,
                                       std::string_view body) {
    std::array<boost::asio::const_buffer, 2> buffers{boost::asio::buffer(head),
                                                     boost::asio::buffer(body)};
    auto [ec, n] = co_await boost::asio::async_write(stream, buffers, use);
    co_return !ec;
}

template <class Stream>
concept WaitableSocket = requires(Stream& s) {
    s.async_wait(Stream::wait_read, use);
    s.native_handle();
};

// Lets the answer reach the peer before the connection closes: stop sending,
// then take what the peer still sends until it closes, up to a bound.
template <class Stream>
boost::asio::awaitable<void> close_after_answer(Stream& stream) {
    if constexpr (WaitableSocket<Stream>) {
        error_code ignored;
        stream.shutdown(Stream::shutdown_send, ignored);
        std::array<char, 4096> sink;
        std::size_t drained = 0;
        while (drained < 1'048'576) {
            auto [ec, n] = co_await stream.async_read_some(boost::asio::buffer(sink), use);
            if (ec) break;
            drained += n;
        }
        stream.close(ignored);
    } else {
        co_return;
    }
}

enum class Next { keep_going, close, close_now };

// Reads until `parser` holds a whole request head (or refuses it). The buffer grows from 8 KiB as
// the head needs. Returns end_of_stream when the peer closed before a byte.
template <class Stream>
boost::asio::awaitable<error_code> read_head(Stream& stream, boost::beast::flat_buffer& buffer,
                                             RequestParser& parser) {
    constexpr std::size_t first_read = 8192;
    constexpr std::size_t largest_read = 65536;
    for (;;) {
        if (buffer.size() != 0) {
            error_code ec;
            const auto bytes = buffer.data();
            buffer.consume(
                parser.put_head({static_cast<const char*>(bytes.data()), bytes.size()}, ec));
            if (ec != http::error::need_more) co_return ec;
        }
        const std::size_t room = buffer.capacity() - buffer.size();
        const std::size_t want = std::min(std::max(room, first_read), largest_read);
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(want), use);
        buffer.commit(n);
        if (ec) {
            if (ec == boost::asio::error::eof) {
                co_return buffer.size() == 0 && !parser.got_some() ? http::error::end_of_stream
                                                                   : http::error::partial_message;
            }
            co_return ec;
        }
    }
}

// Each read of a body takes what the buffer has room for: a large body gets room for reads of
// up to 64 KiB up front, instead of growing from what the head needed.
inline void make_room_for_body(boost::beast::flat_buffer& buffer,
                               const boost::optional<std::uint64_t>& declared) {
    constexpr std::uint64_t largest_read = 65'536;
    const std::size_t room = static_cast<std::size_t>(
        std::min<std::uint64_t>(declared ? *declared : largest_read, largest_read));
    if (buffer.capacity() - buffer.size() < room) buffer.reserve(buffer.size() + room);
}

// The layer's own answer to a head it refuses, or 0 when the connection just ended.
inline unsigned refusal_status(const error_code& ec, const RequestParser& parser) {
    switch (parser.refusal()) {
        case RequestParser::Refusal::target_too_long:
            return 414;
        case RequestParser::Refusal::field_too_large:
            return 431;
        case RequestParser::Refusal::none:
            break;
    }
    if (ec == http::error::header_limit) return 431;
    if (is_protocol_error(ec)) return 400;
    return 0;
}

// Reads, routes and answers one request. The buffer may hold bytes of the next
// request afterwards (pipelining).
template <class Stream>
boost::asio::awaitable<Next> serve_one(Stream& stream, boost::beast::flat_buffer& buffer,
                                       const Router& router) {
    HttpRequest request;
    RequestParser parser(request);
    if (auto ec = co_await read_head(stream, buffer, parser)) {
        if (unsigned status = refusal_status(ec, parser)) {
            co_await write_all(stream, refusal_head(status), {});
            co_return Next::close;
        }
        co_return Next::close_now;  // the peer closed or the connection broke
    }

    const bool is_head = request.method == http::verb::head;
    // A chunked HTTP/1.0 request may have passed a proxy that does not know the coding: the
    // connection cannot be trusted for another request.
    bool keep_alive = parser.keep_alive() && !(request.version == 10 && parser.chunked());
    const bool expects_continue =
        request.version == 11 &&
        boost::beast::iequals(request.headers[http::field::expect], "100-continue");

    const std::optional<std::size_t> limit = router.body_limit(request);
    if (parser.is_done()) {
        // No body.
    } else if (limit) {
        const auto declared = parser.content_length();
        if (declared && *declared > *limit) {
            // Refused before a byte of it is read (and without a 100 Continue).
            request.body_status = BodyStatus::too_large;
            keep_alive = false;
        } else {
            if (expects_continue) {
                if (!co_await write_all(stream, "HTTP/1.1 100 Continue\r\n\r\n", {}))
                    co_return Next::close_now;
            }
            parser.collect_body(*limit);
            make_room_for_body(buffer, declared);
            auto [ec, n] = co_await http::async_read(stream, buffer, parser, use);
            if (ec == http::error::body_limit) {
                request.body_status = BodyStatus::too_large;
                keep_alive = false;
            } else if (ec == http::error::partial_message || is_protocol_error(ec)) {
                request.body_status = BodyStatus::failed;
                request.body_error = ec.message();
                request.body.clear();
                keep_alive = false;
            } else if (ec) {
                co_return Next::close_now;
            }
        }
    } else if (expects_continue) {
        // The body is not wanted and the client waits before sending it: answer
        // without it and close, since whether it will still come is unknown.
        keep_alive = false;
    } else {
        parser.discard_body();
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, use);
        if (ec) {
            // A body whose framing breaks is refused like a broken head: where it ends, and so
            // where the next request would begin, is unknown.
            if (!is_protocol_error(ec)) co_return Next::close_now;
            co_await write_all(stream, refusal_head(400), {});
            co_return Next::close;
        }
    }

    HttpResponse response;
    if (limit) {
        // Only the proxied route waits on anything outside this process; when its client
        // closes its end, the work done for it is cancelled. A client that only stops sending
        // (half-close) still waits for its answer and does not count.
        if constexpr (WaitableSocket<Stream>) {
            // The wait is a plain operation of the group, not a task of its own.
            auto executor = co_await boost::asio::this_coro::executor;
            auto [order, failure, answer, wait_ec] =
                co_await boost::asio::experimental::make_parallel_group(
                    boost::asio::co_spawn(executor, router.handle(request), boost::asio::deferred),
                    stream.async_wait(Stream::wait_error, boost::asio::deferred))
                    .async_wait(boost::asio::experimental::wait_for_one(),
                                boost::asio::use_awaitable);
            if (order[0] == 1) co_return Next::close_now;
            if (failure) std::rethrow_exception(failure);
            response = std::move(answer);
        } else {
            response = co_await router.handle(request);  // an in-memory peer never goes away
        }
    } else {
        response = co_await router.handle(request);
    }

    const std::string out = response_head(response, keep_alive, request.version);
    if (!co_await write_all(stream, out, is_head ? std::string_view{} : response.body))
        co_return Next::close_now;
    co_return keep_alive ? Next::keep_going : Next::close;
}

// Serves requests one after another until the connection ends (false), or until an answer is
// out and no byte of a further request has arrived (true): the caller then waits for the next
// request itself, holding nothing but the socket.
template <class Stream>
boost::asio::awaitable<bool> serve_until_idle(Stream& stream, boost::beast::flat_buffer& buffer,
                                              const Router& router) {
    for (;;) {
        Next next = co_await serve_one(stream, buffer, router);
        if (next == Next::close) co_await close_after_answer(stream);
        if (next != Next::keep_going) co_return false;
        if (buffer.size() == 0) co_return true;
    }
}

template <class Stream>
boost::asio::awaitable<void> serve_stream(Stream& stream, const Router& router) {
    boost::beast::flat_buffer buffer;
    for (;;) {
        if (buffer.size() == 0) {
            // Idle between requests: hold no read buffer while waiting.
            buffer.shrink_to_fit();
            if constexpr (WaitableSocket<Stream>) {
                auto [ec] = co_await stream.async_wait(Stream::wait_read, use);
                if (ec) co_return;
            }
        }
        Next next = co_await serve_one(stream, buffer, router);
        if (next == Next::close) co_await close_after_answer(stream);
        if (next != Next::keep_going) co_return;
    }
}

}  // namespace zarn::service::http_detail
