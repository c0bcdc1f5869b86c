#pragma once

// The HTTP/1.1 protocol loop of one connection, generic over the byte stream: a Unix socket in
// the service (http/connection.hpp sets it going and parks it between requests), an in-memory
// stream in the tests and the fuzz target, the demo backend's sockets. Requests are served
// strictly one after another, keep-alive, with no time limit of any kind; what a request gets is
// the Routes' to decide. The stream and the routes must outlive every awaitable started here.

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "base/recycled.hpp"
#include "base/report_failure.hpp"
#include "base/spawn_guarded.hpp"
#include "base/use_tuple.hpp"
#include "http/incoming_request.hpp"
#include "http/message.hpp"
#include "http/request_parser.hpp"
#include "http/response_head.hpp"
#include "http/routes.hpp"

namespace zarn::http {

namespace beast_http = boost::beast::http;
using base::use_tuple;
using boost::system::error_code;

// Errors that mean the peer sent something that is not acceptable HTTP, as
// opposed to the connection ending or breaking.
inline bool is_protocol_error(const error_code& ec) {
    return ec.category() == beast_http::make_error_code(beast_http::error::bad_method).category() &&
           ec != beast_http::error::end_of_stream && ec != beast_http::error::partial_message &&
           ec != beast_http::error::need_more && ec != beast_http::error::need_buffer;
}

template <class Stream>
boost::asio::awaitable<bool> write_all(Stream& stream, std::string_view head,
                                       std::string_view body) {
    std::array<boost::asio::const_buffer, 2> buffers{boost::asio::buffer(head),
                                                     boost::asio::buffer(body)};
    auto [ec, n] = co_await boost::asio::async_write(stream, buffers, use_tuple);
    co_return !ec;
}

// A stream that is a real socket: it can be waited on without reading, and has a descriptor.
// Three behaviours need that and are switched off for in-memory streams, which have neither and
// whose peer never goes away: waiting for the next request without holding a read buffer, the
// lingering close after a refusal (half-close, then drain), and noticing that the client of a
// request that waits on the backend has gone, so that the work done for it is cancelled.
template <class Stream>
concept WaitableSocket = requires(Stream& s) {
    s.async_wait(Stream::wait_read, use_tuple);
    s.native_handle();
};

// What a lingering close takes from the peer at least, and at most when the peer declared a body
// it is sending although the answer refused it.
inline constexpr std::uint64_t linger_bytes = 1'048'576;
inline constexpr std::uint64_t max_linger_bytes = 67'108'864;

// Lets the answer reach the peer before the connection closes: stop sending,
// then take what the peer still sends until it closes, up to `bound` bytes.
template <class Stream>
boost::asio::awaitable<void> close_after_answer(Stream& stream, std::uint64_t bound) {
    if constexpr (WaitableSocket<Stream>) {
        error_code ignored;
        stream.shutdown(Stream::shutdown_send, ignored);
        std::array<char, 16384> sink;
        std::uint64_t drained = 0;
        while (drained < bound) {
            auto [ec, n] = co_await stream.async_read_some(boost::asio::buffer(sink), use_tuple);
            if (ec) break;
            drained += n;
        }
        stream.close(ignored);
    } else {
        co_return;
    }
}

// What one read of a request takes at most.
inline constexpr std::size_t largest_read = 65'536;

// What the connection does after one request.
struct Next {
    enum Kind {
        keep_going,       // read the next request on the same connection
        close_lingering,  // an answer is out that the peer must read (a refusal, or "close"):
                          // stop sending, drain what the peer still sends for a bounded while,
                          // then close, so that unread bytes do not make the kernel reset the
                          // connection and destroy the answer in flight
        drop,             // the peer is gone or the stream broke: close at once, nothing to send
    };
    Kind kind;
    // What a lingering close is to take from the peer.
    std::uint64_t linger = linger_bytes;
};

// Reads until `parser` holds a whole request head (or refuses it). The buffer grows from 8 KiB as
// the head needs. Returns end_of_stream when the peer closed before a byte.
template <class Stream>
boost::asio::awaitable<error_code> read_head(Stream& stream, boost::beast::flat_buffer& buffer,
                                             RequestParser& parser) {
    constexpr std::size_t first_read = 8192;
    for (;;) {
        if (buffer.size() != 0) {
            error_code ec;
            const auto bytes = buffer.data();
            buffer.consume(
                parser.put_head({static_cast<const char*>(bytes.data()), bytes.size()}, ec));
            if (ec != beast_http::error::need_more) co_return ec;
        }
        const std::size_t room = buffer.capacity() - buffer.size();
        const std::size_t want = std::min(std::max(room, first_read), largest_read);
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(want), use_tuple);
        buffer.commit(n);
        if (ec) {
            if (ec == boost::asio::error::eof) {
                co_return buffer.size() == 0 && !parser.got_some()
                    ? beast_http::error::end_of_stream
                    : beast_http::error::partial_message;
            }
            co_return ec;
        }
    }
}

// Reads the rest of the request `parser` has the head of, into the parser. Chunk lines and
// trailers are bounded by the parser; each read takes what the buffer has room for.
template <class Stream>
boost::asio::awaitable<error_code> read_body(Stream& stream, boost::beast::flat_buffer& buffer,
                                             RequestParser& parser) {
    parser.eager(true);
    for (;;) {
        if (buffer.size() != 0) {
            error_code ec;
            const auto bytes = buffer.data();
            buffer.consume(
                parser.put_body({static_cast<const char*>(bytes.data()), bytes.size()}, ec));
            if (ec && ec != beast_http::error::need_more) co_return ec;
            if (parser.is_done()) co_return error_code{};
        }
        const std::size_t room = buffer.capacity() - buffer.size();
        auto [ec, n] = co_await stream.async_read_some(
            buffer.prepare(std::clamp<std::size_t>(room, 4096, largest_read)), use_tuple);
        buffer.commit(n);
        if (ec == boost::asio::error::eof) co_return beast_http::error::partial_message;
        if (ec) co_return ec;
    }
}

// Each read of a body takes what the buffer has room for: a large body gets room for reads of
// up to 64 KiB up front, instead of growing from what the head needed.
inline void make_room_for_body(boost::beast::flat_buffer& buffer,
                               const boost::optional<std::uint64_t>& declared) {
    const std::size_t room = static_cast<std::size_t>(
        std::min<std::uint64_t>(declared ? *declared : largest_read, largest_read));
    if (buffer.capacity() - buffer.size() < room) buffer.reserve(buffer.size() + room);
}

// The layer's own answer to a head it refuses, or 0 when the connection just ended.
inline unsigned refusal_status(const error_code& ec, const RequestParser& parser) {
    switch (parser.refusal()) {
        case RequestParser::Refusal::target_too_long:
            return 414;
        case RequestParser::Refusal::none:
            break;
    }
    if (ec == beast_http::error::header_limit) return 431;
    if (is_protocol_error(ec)) return 400;
    return 0;
}

// A request read, and what follows it: with `answer`, the route's answer is to be written and
// `next` says how the connection goes on after it (keep_going when it may stay open); without,
// there is nothing to route and `next` is what the connection does at once (a refusal is out, or
// the peer is gone).
struct Reading {
    bool answer;
    Next next;
};

inline constexpr Reading dropped{false, {Next::drop}};

// Sends the layer's own refusal; the connection then closes.
template <class Stream>
boost::asio::awaitable<Reading> refuse(Stream& stream, unsigned status) {
    co_await write_all(stream, refusal_head(status), {});
    co_return Reading{false, {Next::close_lingering}};
}

// A body declared larger than `limit` is refused before a byte of it is read (and without a
// 100 Continue). A client that sends it anyway reads the answer only once it has sent it all: the
// close takes it first, or the unread bytes would make the kernel reset the connection.
inline std::optional<Reading> refuse_declared(const RequestParser& parser, HttpRequest& request,
                                              std::size_t limit) {
    const auto declared = parser.content_length();
    if (!declared || *declared <= limit) return std::nullopt;
    request.body_status = BodyStatus::too_large;
    return Reading{true,
                   {Next::close_lingering, std::clamp(*declared, linger_bytes, max_linger_bytes)}};
}

// What reading a body the route takes comes to: the request says how it went, and a body that
// is not whole ends the connection.
inline Reading judge_body(const error_code& ec, HttpRequest& request, Next next) {
    if (ec == beast_http::error::body_limit) {
        request.body_status = BodyStatus::too_large;
        next.kind = Next::close_lingering;
    } else if (ec == beast_http::error::partial_message || is_protocol_error(ec)) {
        request.body_status = BodyStatus::failed;
        request.body_error = ec.message();
        request.body.clear();
        next.kind = Next::close_lingering;
    } else if (ec) {
        return dropped;
    }
    return Reading{true, next};
}

// Step 1 of serve_one: the head, then the body as the route wants it: taken, or read past.
template <class Stream>
boost::asio::awaitable<Reading> read_request(Stream& stream, boost::beast::flat_buffer& buffer,
                                             const Routes& routes, IncomingRequest& incoming) {
    RequestParser& parser = incoming.parser;
    HttpRequest& request = incoming.request;
    // Read from the stream unless what handed the request over had the head already; routed
    // once, unless refused.
    error_code ec = incoming.head_error;
    if (ec == beast_http::error::need_more) ec = co_await read_head(stream, buffer, parser);
    if (!ec && !incoming.routed && !incoming.failure) incoming.route(routes);
    if (ec) {
        if (unsigned status = refusal_status(ec, parser)) {
            routes.tell_answered(request, status, 0);
            co_return co_await refuse(stream, status);
        }
        co_return dropped;  // the peer closed or the connection broke
    }
    // A large head grew the buffer to its size, and the request holds what the head says now:
    // only the bytes after it are kept, so that a request waiting on the backend does not also
    // hold its head's bytes.
    if (buffer.capacity() > largest_read) buffer.shrink_to_fit();
    // A chunked HTTP/1.0 request may have passed a proxy that does not know the coding: the
    // connection cannot be trusted for another request.
    const bool keep_alive = parser.keep_alive() && !(request.version == 10 && parser.chunked());
    const Next next{keep_alive ? Next::keep_going : Next::close_lingering};
    const bool expects_continue =
        request.version == 11 &&
        boost::beast::iequals(request.headers[beast_http::field::expect], "100-continue");
    const std::optional<std::size_t> limit =
        incoming.routed ? incoming.routed->body_limit() : std::nullopt;
    if (parser.is_done()) co_return Reading{true, next};  // no body
    if (limit) {
        if (auto refused = refuse_declared(parser, request, *limit)) co_return *refused;
        if (expects_continue && !co_await write_all(stream, "HTTP/1.1 100 Continue\r\n\r\n", {}))
            co_return dropped;
        parser.collect_body(*limit);
        make_room_for_body(buffer, parser.content_length());
        co_return judge_body(co_await read_body(stream, buffer, parser), request, next);
    }
    // The body is not wanted and the client waits before sending it: answer without it and
    // close, since whether it will still come is unknown.
    if (expects_continue) co_return Reading{true, {Next::close_lingering}};
    parser.discard_body();
    if (const error_code ec = co_await read_body(stream, buffer, parser)) {
        // A body whose framing breaks is refused like a broken head: where it ends, and so where
        // the next request would begin, is unknown.
        if (!is_protocol_error(ec)) co_return dropped;
        routes.tell_answered(request, 400, 0);
        co_return co_await refuse(stream, 400);
    }
    co_return Reading{true, next};
}

// What watches the client of a request while the route's task runs. The wait is a plain
// operation beside the handler's task, not a task of its own. Once the client is gone it emits
// the task's cancellation, once; the handler's coroutine keeps it in its cancellation state,
// which the backend exchange asks after every step it completes. The wait may complete after
// this request, so what it uses is its own.
struct ClientWatch {
    boost::asio::cancellation_signal task;
    boost::asio::cancellation_signal wait;
    bool gone = false;
};

// The route's task under way: `task` completes with the task's failure (the task is guarded:
// destroyed unfinished, it still completes, with a failure) and its answer.
struct HandlerRun {
    boost::asio::awaitable<std::tuple<std::exception_ptr, HttpResponse>> task;
    std::shared_ptr<ClientWatch> watch;  // none for a peer that never goes away

    // Once the task is done: whether the client went away meanwhile; the watch ends here.
    bool client_gone() {
        if (!watch) return false;
        if (watch->gone) return true;
        watch->wait.emit(boost::asio::cancellation_type::terminal);
        return false;
    }
};

// Step 2 of serve_one, for an awaiting route: starts the route's task, for the caller to await. It
// may wait on something outside this process (the backend): when the client closes its end
// meanwhile, the work done for it is cancelled. A client that only stops sending (half-close) still
// waits for its answer and does not count. Not a coroutine itself: the caller awaits the task
// directly.
template <class Stream>
HandlerRun run_handler(Stream& stream, boost::asio::awaitable<HttpResponse> handler,
                       const boost::asio::any_io_executor& executor) {
    if constexpr (WaitableSocket<Stream>) {
        // Taken from the memory Asio recycles for its handlers: no allocation per request.
        auto watch =
            std::allocate_shared<ClientWatch>(boost::asio::recycling_allocator<ClientWatch>());
        stream.async_wait(
            Stream::wait_error,
            boost::asio::bind_cancellation_slot(watch->wait.slot(), [watch](const error_code& ec) {
                if (ec) return;
                watch->gone = true;
                watch->task.emit(boost::asio::cancellation_type::terminal);
            }));
        auto task = base::spawn_guarded(
            executor, std::move(handler),
            boost::asio::bind_cancellation_slot(watch->task.slot(),
                                                boost::asio::as_tuple(boost::asio::use_awaitable)));
        return HandlerRun{std::move(task), std::move(watch)};
    } else {
        return HandlerRun{base::spawn_guarded(executor, std::move(handler),
                                              boost::asio::as_tuple(boost::asio::use_awaitable)),
                          nullptr};
    }
}

// A failed task (most often memory ran out on its way) fails only its request: it is told so,
// and the connection, whose state is no longer known, ends.
inline void answer_failure(const std::exception_ptr& failure, HttpResponse& response, Next& next) {
    base::ReportFailure{"request"}(failure);
    response = text_response(503, "Failed to handle the request");
    next.kind = Next::close_lingering;
}

// Step 3 of serve_one: the head and, unless the request was HEAD, the body of the answer to a
// request of HTTP `version`. `next` is what follows when it is out.
template <class Stream>
boost::asio::awaitable<Next> write_answer(Stream& stream, const HttpResponse& response,
                                          unsigned version, bool is_head, Next next) {
    base::Recycled<std::string> out;
    write_response_head(response, next.kind == Next::keep_going, version, *out);
    std::array<boost::asio::const_buffer, 2> buffers{
        boost::asio::buffer(*out),
        boost::asio::buffer(is_head ? std::string_view{} : std::string_view(response.body))};
    auto [ec, n] = co_await boost::asio::async_write(stream, buffers, use_tuple);
    if (ec) co_return Next{Next::drop};
    co_return next;
}

// Step 2 of serve_one for a route that does not wait: its answer in `response`, or its failure.
inline std::exception_ptr answer_at_once(const Routes& routes, IncomingRequest& incoming,
                                         HttpResponse& response) noexcept {
    if (incoming.failure) return incoming.failure;
    Routed& routed = *incoming.routed;
    try {
        if (routed.kind == Routed::Kind::immediate) routes.answer_now(routed, incoming.request);
    } catch (...) {
        return std::current_exception();
    }
    response = std::move(*routed.answer);
    return nullptr;
}

// Reads, routes and answers one request; `incoming`, when given, has been read from the stream
// already, in part or whole, and the buffer holds what follows. The buffer may hold bytes of the
// next request afterwards (pipelining).
template <class Stream>
boost::asio::awaitable<Next> serve_one(Stream& stream, boost::beast::flat_buffer& buffer,
                                       const Routes& routes, IncomingPtr incoming = nullptr) {
    if (!incoming) incoming = take_incoming();
    HttpRequest& request = incoming->request;
    // The body is read into a spare of the thread's, given back however the request ends.
    using SpareBodies = base::Recycled<std::string>;
    request.body = SpareBodies::take();
    struct BodyBack {
        std::string& body;
        ~BodyBack() { SpareBodies::give_back(std::move(body)); }
    } body_back{request.body};
    Reading read = co_await read_request(stream, buffer, routes, *incoming);
    if (!read.answer) co_return read.next;
    const bool is_head = request.method == beast_http::verb::head;
    if (!incoming->failure && incoming->routed->kind == Routed::Kind::fixed) {
        const HttpResponse& fixed = incoming->routed->fixed();
        routes.tell_answered(request, fixed.status, is_head ? 0 : fixed.body.size());
        co_return co_await write_answer(stream, fixed, request.version, is_head, read.next);
    }
    std::exception_ptr failure;
    HttpResponse response;
    if (!incoming->failure && incoming->routed->kind == Routed::Kind::awaiting) {
        // Counted as waiting until the answer is in hand, however the task ends.
        struct Waiting {
            Traffic* traffic;
            explicit Waiting(Traffic* t) : traffic(t) {
                if (traffic) traffic->waiting_started();
            }
            ~Waiting() {
                if (traffic) traffic->waiting_ended();
            }
        };
        HandlerRun run = run_handler(stream, routes.answer_later(*incoming->routed, request),
                                     co_await boost::asio::this_coro::executor);
        {
            const Waiting waiting(routes.traffic());
            std::tie(failure, response) = co_await std::move(run.task);
        }
        if (run.client_gone()) co_return Next{Next::drop};
    } else {
        failure = answer_at_once(routes, *incoming, response);
    }
    if (failure) answer_failure(failure, response, read.next);
    routes.tell_answered(request, response.status, is_head ? 0 : response.body.size());
    const Next next = co_await write_answer(stream, response, request.version, is_head, read.next);
    recycle_headers(response);
    co_return next;
}

// Serves requests one after another until the connection ends (false), or until an answer is
// out and no byte of a further request has arrived (true): the caller then waits for the next
// request itself, holding nothing but the socket.
template <class Stream>
boost::asio::awaitable<bool> serve_until_idle(Stream& stream, boost::beast::flat_buffer& buffer,
                                              const Routes& routes, IncomingPtr first = nullptr) {
    for (;;) {
        const Next next = co_await serve_one(stream, buffer, routes, std::move(first));
        if (next.kind == Next::close_lingering) co_await close_after_answer(stream, next.linger);
        if (next.kind != Next::keep_going) co_return false;
        if (buffer.size() == 0) co_return true;
    }
}

// Serves `stream` as HTTP/1.1 until the peer closes it, the stream breaks or the framing can no
// longer be trusted, handing every request to `routes`. Never throws for anything the peer
// does; the stream is left closed or at its end.
template <class Stream>
boost::asio::awaitable<void> serve_stream(Stream& stream, const Routes& routes) {
    boost::beast::flat_buffer buffer;
    for (;;) {
        if (buffer.size() == 0) {
            // Idle between requests: hold no read buffer while waiting.
            buffer.shrink_to_fit();
            if constexpr (WaitableSocket<Stream>) {
                auto [ec] = co_await stream.async_wait(Stream::wait_read, use_tuple);
                if (ec) co_return;
            }
        }
        const Next next = co_await serve_one(stream, buffer, routes);
        if (next.kind == Next::close_lingering) co_await close_after_answer(stream, next.linger);
        if (next.kind != Next::keep_going) co_return;
    }
}

}  // namespace zarn::http
