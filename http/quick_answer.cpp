#include "http/quick_answer.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <exception>
#include <optional>

#include "http/request_parser.hpp"
#include "http/response_head.hpp"

namespace zarn::http {

namespace {

using boost::beast::http::verb;

// Only these are ever answered at once; a POST goes to the proxy or is refused by it.
bool may_be_quick(std::string_view bytes) {
    return bytes.starts_with("GET ") || bytes.starts_with("HEAD ") || bytes.starts_with("OPTIONS ");
}

// What goes on the wire: the head, then the body (none for HEAD), which lies in `owned` or in
// a response the router keeps.
struct Answer {
    std::string head;
    std::string owned;
    const HttpResponse* fixed = nullptr;
    bool without_body = false;

    std::string_view body() const {
        if (without_body) return {};
        return fixed ? std::string_view(fixed->body) : std::string_view(owned);
    }
};

// The response for a request that may be answered at once, or nothing.
std::optional<Answer> answer_for(const Router& router, std::string_view bytes) {
    HttpRequest request;
    RequestParser parser(request);
    boost::beast::error_code ec;
    const std::size_t used = parser.put_head(bytes, ec);
    // Anything but a whole head without a body and with nothing after it is the task's: a head
    // still arriving, a refusal, a pipelined request.
    if (ec || !parser.is_done() || used != bytes.size() ||
        parser.refusal() != RequestParser::Refusal::none) {
        return std::nullopt;
    }
    // The layer closes after answering these, with a lingering close of its own.
    if (!parser.keep_alive() || router.body_limit(request)) return std::nullopt;
    const bool is_head = request.method == verb::head;
    if (const HttpResponse* fixed = router.fixed_answer(request)) {
        return Answer{response_head(*fixed, true, request.version), {}, fixed, is_head};
    }
    auto response = router.quick_answer(request);
    if (!response) return std::nullopt;
    return Answer{response_head(*response, true, request.version), std::move(response->body),
                  nullptr, is_head};
}

}  // namespace

QuickAnswer send_quick_answer(int socket, const Router& router, std::string_view bytes) {
    QuickAnswer answer;
    if (!may_be_quick(bytes)) return answer;
    std::optional<Answer> ready;
    try {
        ready = answer_for(router, bytes);
    } catch (const std::exception&) {
        // Left to the connection's task, which serves the request from the same bytes and
        // reports a failure the way every task does.
        return answer;
    }
    if (!ready) return answer;

    const std::string& head = ready->head;
    const std::string_view body = ready->body();
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                      {const_cast<char*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = body.empty() ? 1 : 2;
    ssize_t sent;
    do {
        sent = ::sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        answer.outcome = QuickAnswer::Outcome::failed;
        return answer;
    }
    const std::size_t done = sent < 0 ? 0 : static_cast<std::size_t>(sent);
    if (done == head.size() + body.size()) {
        answer.outcome = QuickAnswer::Outcome::sent;
        return answer;
    }
    answer.outcome = QuickAnswer::Outcome::partly_sent;
    if (done < head.size()) {
        answer.rest.reserve(head.size() - done + body.size());
        answer.rest.append(head, done);
        answer.rest.append(body);
    } else {
        answer.rest.assign(body.substr(done - head.size()));
    }
    return answer;
}

}  // namespace zarn::http
