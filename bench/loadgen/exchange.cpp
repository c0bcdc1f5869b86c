/*
 * Runs one request and its answer over a non-blocking socket, in blocking style. The request goes
 * out in full first, then received bytes are fed to the parser until it reports complete or
 * failed; poll fills the gaps whenever the socket is not ready. The result is an error text, empty
 * on success, and the descriptor stays open for the caller to reuse or close.
 */
#include "bench/loadgen/exchange.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "bench/loadgen/unix_socket.hpp"

namespace zarn::bench {

namespace {

// Waits for `events` on `fd` until `deadline`; false when the time is up.
bool wait_for(int fd, short events, std::uint64_t deadline) {
    for (;;) {
        const std::uint64_t now = now_ns();
        if (now >= deadline) return false;
        pollfd p{fd, events, 0};
        // Rounded up by one millisecond: with 0.4 ms left the division gives 0, and poll would
        // return at once and spin until the deadline.
        int n = ::poll(&p, 1, static_cast<int>((deadline - now) / 1'000'000 + 1));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // the next call reports the error
    }
}

}  // namespace

std::string exchange_once(int fd, const Target& target, ResponseParser& parser, int timeout_ms) {
    // One deadline covers both sending and receiving, so a slow send leaves less time for the
    // answer.
    const std::uint64_t deadline = now_ns() + static_cast<std::uint64_t>(timeout_ms) * 1'000'000u;
    parser.reset();
    std::size_t sent = 0;
    while (sent < target.request.size()) {
        ssize_t n =
            ::send(fd, target.request.data() + sent, target.request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // An interrupted send also waits here; poll returns at once if the socket is still
            // writable.
            if (!wait_for(fd, POLLOUT, deadline)) return "timed out sending";
        } else {
            return std::string("send: ") + std::strerror(errno);
        }
    }
    for (;;) {
        auto room = parser.prepare(65'536);
        ssize_t n = ::recv(fd, room.data(), room.size(), 0);
        ResponseParser::State state;
        if (n > 0) {
            state = parser.commit(static_cast<std::size_t>(n));
        } else if (n == 0) {
            // Only the parser can tell whether a close ends the answer or cuts it short, so it
            // decides the state.
            state = parser.end_of_stream();
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (!wait_for(fd, POLLIN, deadline)) return "timed out waiting for the answer";
            continue;
        } else {
            return std::string("recv: ") + std::strerror(errno);
        }
        if (state == ResponseParser::State::failed) return parser.error();
        if (state == ResponseParser::State::complete) break;
    }
    // Status and body are judged only once the answer is complete; the status goes first, so an
    // error page is reported by its code and not as missing text.
    if (parser.status() != 200) return "status " + std::to_string(parser.status());
    if (parser.body().find(target.expect) == std::string_view::npos) {
        return "body without the expected text";
    }
    return {};
}

}  // namespace zarn::bench
