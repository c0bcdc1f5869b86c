/*
 * Parses one HTTP/1.x response step by step as its bytes arrive, in whatever pieces they come. The
 * caller writes into the space from prepare() and reports the count to commit(), or hands over
 * bytes with feed(); each call resumes parsing where the last one stopped. The phase says which
 * part is expected next, and consumed_ marks how far the buffer has been taken. A closed
 * connection is reported through end_of_stream(), and reset() must come before the next response.
 */
#include "bench/loadgen/response_parser.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace zarn::bench {

namespace {

// Larger heads are not what any server under test sends; refusing them keeps a runaway peer
// from growing the buffer without end.
constexpr std::size_t max_head_bytes = 65'536;

// Folds ASCII letters only, so header comparison does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// True when the comma-separated list `value` holds `token`, compared without regard to case.
bool has_token(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        auto comma = value.find(',');
        if (iequals(trim(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

ResponseParser::ResponseParser() : data_(new char[16'384]), capacity_(16'384) {}

// The returned space may be larger than n. With 16,000 of 16,384 bytes used and n at 1,000, the
// buffer doubles to 32,768. Growing moves the bytes, so earlier spans and views into the buffer
// become invalid.
std::span<char> ResponseParser::prepare(std::size_t n) {
    if (capacity_ - size_ < n) {
        std::size_t grown = std::max(capacity_ * 2, size_ + n);
        std::unique_ptr<char[]> bigger(new char[grown]);
        std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        capacity_ = grown;
    }
    return {data_.get() + size_, capacity_ - size_};
}

// The count must not exceed the space prepare() returned. Once complete or failed, the state stays
// as it is until reset(), whatever else arrives.
ResponseParser::State ResponseParser::commit(std::size_t n) {
    size_ += n;
    if (state_ != State::need_more) return state_;
    return state_ = parse();
}

ResponseParser::State ResponseParser::feed(std::string_view bytes) {
    auto room = prepare(bytes.size());
    std::memcpy(room.data(), bytes.data(), bytes.size());
    return commit(bytes.size());
}

// Only a body without a stated length may end with the connection; closing in another unfinished
// phase is a failure. The first message is used when no unparsed byte is waiting, which includes a
// close straight after an interim head.
ResponseParser::State ResponseParser::end_of_stream() {
    if (state_ != State::need_more) return state_;
    if (phase_ == Phase::to_eof) {
        consumed_ = size_;
        return state_ = State::complete;
    }
    if (phase_ == Phase::head && size_ == consumed_) {
        return state_ = fail("connection closed without a response");
    }
    return state_ = fail("connection closed in the middle of a response");
}

// Keeps the allocated buffer for the next response but drops all bytes in it, including those
// beyond the finished response.
void ResponseParser::reset() {
    size_ = consumed_ = scanned_ = 0;
    phase_ = Phase::head;
    state_ = State::need_more;
    status_ = 0;
    close_after_ = chunked_ = false;
    length_ = chunk_left_ = 0;
    body_begin_ = 0;
    chunked_body_.clear();
    error_.clear();
}

// Chunked data is joined in its own string because size lines lie between the pieces in the
// buffer. Call this after completion: a fixed body's view has the announced length, whether or not
// all of it has arrived. The view lasts until the parser is next changed.
std::string_view ResponseParser::body() const {
    if (chunked_) return chunked_body_;
    if (phase_ == Phase::to_eof) return {data_.get() + body_begin_, size_ - body_begin_};
    return {data_.get() + body_begin_, static_cast<std::size_t>(length_)};
}

// Returns the state instead of storing it; commit() and end_of_stream() assign it to state_.
ResponseParser::State ResponseParser::fail(std::string message) {
    error_ = std::move(message);
    return State::failed;
}

ResponseParser::State ResponseParser::parse() {
    for (;;) {
        switch (phase_) {
            case Phase::head: {
                // Taken heads move the phase on, except a 1xx one, which the real head follows.
                State s = parse_head();
                if (s != State::complete) return s;
                continue;
            }
            case Phase::fixed_body:
                if (size_ - body_begin_ < length_) return State::need_more;
                consumed_ = body_begin_ + static_cast<std::size_t>(length_);
                return State::complete;
            case Phase::to_eof:
                return State::need_more;
            default:
                return parse_chunked();
        }
    }
}

// Parses the head once it is whole. Returns `complete` when the head was taken (the phase then
// says what follows), `need_more` or `failed` otherwise.
ResponseParser::State ResponseParser::parse_head() {
    const std::string_view all(data_.get(), size_);
    std::size_t from = std::max(scanned_, consumed_);
    // Steps back three bytes so that a blank line split between two reads is still found. If 100
    // bytes ended in "\r\n\r", the next search starts at 97 and matches once the "\n" arrives. It
    // never steps back into bytes already consumed.
    from = from >= consumed_ + 3 ? from - 3 : consumed_;
    const auto end = all.find("\r\n\r\n", from);
    if (end == std::string_view::npos) {
        scanned_ = size_;
        if (size_ - consumed_ > max_head_bytes) return fail("response head too large");
        return State::need_more;
    }
    // Keeps the CRLF of the last header line, so every line below ends in one and the searches for
    // it cannot come back empty.
    std::string_view head = all.substr(consumed_, end + 2 - consumed_);
    const std::size_t head_end = end + 4;

    auto line_end = head.find("\r\n");
    std::string_view status_line = head.substr(0, line_end);
    head.remove_prefix(line_end + 2);
    bool http10 = false;
    if (status_line.substr(0, 9) == "HTTP/1.1 ") {
    } else if (status_line.substr(0, 9) == "HTTP/1.0 ") {
        http10 = true;
    } else {
        return fail("not an HTTP/1.x status line: " + std::string(status_line.substr(0, 40)));
    }
    std::string_view code = status_line.substr(9, 3);
    unsigned status = 0;
    auto [p, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
    // The code must be three digits followed by a space or the end of the line: "200" alone
    // passes, "2000" and "20x" do not.
    if (ec != std::errc() || p != code.data() + 3 || code.size() != 3 ||
        (status_line.size() > 12 && status_line[12] != ' ') || status < 100) {
        return fail("bad status code in: " + std::string(status_line.substr(0, 40)));
    }

    bool length_seen = false;
    std::uint64_t length = 0;
    bool chunked = false;
    // HTTP/1.0 closes after a response unless keep-alive is given; HTTP/1.1 stays open unless
    // close is given.
    bool close = http10;
    while (!head.empty()) {
        line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        head.remove_prefix(line_end + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return fail("bad header line: " + std::string(line.substr(0, 40)));
        }
        std::string_view name = line.substr(0, colon);
        std::string_view value = trim(line.substr(colon + 1));
        if (iequals(name, "content-length")) {
            std::uint64_t n = 0;
            auto [q, e] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (e != std::errc() || q != value.data() + value.size() || value.empty()) {
                return fail("bad content-length: " + std::string(value));
            }
            // A repeated length is accepted when the values agree; otherwise the end of the body
            // would be ambiguous.
            if (length_seen && n != length) return fail("conflicting content-length headers");
            length_seen = true;
            length = n;
        } else if (iequals(name, "transfer-encoding")) {
            if (!has_token(value, "chunked")) {
                return fail("unsupported transfer-encoding: " + std::string(value));
            }
            chunked = true;
        } else if (iequals(name, "connection")) {
            if (has_token(value, "close")) close = true;
            if (http10 && has_token(value, "keep-alive")) close = false;
        }
    }

    // Moved on before the status is looked at, so that after an interim response the next
    // parse_head() starts at the head that follows it.
    consumed_ = head_end;
    scanned_ = head_end;
    if (status < 200) {
        if (status == 101) return fail("unexpected 101 Switching Protocols");
        return State::complete;  // interim; phase stays `head`
    }
    status_ = status;
    close_after_ = close;
    body_begin_ = head_end;
    // These statuses never carry a body, so this test comes before the headers: a 304 with a
    // Content-Length of 120 must not wait for 120 bytes.
    if (status == 204 || status == 304) {
        length_ = 0;
        phase_ = Phase::fixed_body;
    } else if (chunked) {
        chunked_ = true;
        phase_ = Phase::chunk_size;
    } else if (length_seen) {
        length_ = length;
        phase_ = Phase::fixed_body;
    } else {
        // Only the close marks the end of such a body, so the connection cannot carry another
        // response.
        close_after_ = true;
        phase_ = Phase::to_eof;
    }
    return State::complete;
}

// Decodes as far as the bytes allow and keeps its place in consumed_, chunk_left_ and phase_, so a
// chunk may be split anywhere. For example, "5\r\nhello\r\n0\r\n\r\n" leaves "hello" in
// chunked_body_.
ResponseParser::State ResponseParser::parse_chunked() {
    for (;;) {
        const std::string_view rest(data_.get() + consumed_, size_ - consumed_);
        switch (phase_) {
            case Phase::chunk_size: {
                auto eol = rest.find("\r\n");
                if (eol == std::string_view::npos) {
                    if (rest.size() > 1024) return fail("chunk size line too long");
                    return State::need_more;
                }
                std::string_view line = rest.substr(0, eol);
                auto semi = line.find(';');
                // Anything after a semicolon is a chunk extension and is ignored. The size is
                // hexadecimal, so "1a;x=1" means 26 bytes.
                std::string_view digits = trim(line.substr(0, semi));
                std::uint64_t n = 0;
                auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, 16);
                if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size()) {
                    return fail("bad chunk size: " + std::string(line.substr(0, 40)));
                }
                consumed_ += eol + 2;
                chunk_left_ = n;
                phase_ = n == 0 ? Phase::trailers : Phase::chunk_data;
                break;
            }
            case Phase::chunk_data: {
                if (rest.empty()) return State::need_more;
                // Takes what has arrived but never more than the chunk holds: with 26 bytes due
                // and 10 present, 16 remain for later.
                std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(chunk_left_, rest.size()));
                chunked_body_.append(rest.data(), take);
                consumed_ += take;
                chunk_left_ -= take;
                if (chunk_left_ == 0) phase_ = Phase::chunk_data_end;
                break;
            }
            case Phase::chunk_data_end:
                if (rest.size() < 2) return State::need_more;
                if (rest.substr(0, 2) != "\r\n") return fail("chunk data not followed by CRLF");
                consumed_ += 2;
                phase_ = Phase::chunk_size;
                break;
            case Phase::trailers: {
                // Trailer fields, each ended by CRLF, then an empty line.
                auto eol = rest.find("\r\n");
                if (eol == std::string_view::npos) {
                    if (rest.size() > max_head_bytes) return fail("trailers too large");
                    return State::need_more;
                }
                consumed_ += eol + 2;
                // An empty line ends the response. Other trailer lines are skipped without being
                // stored.
                if (eol == 0) return State::complete;
                break;
            }
            default:
                // parse() deals with the head, fixed_body and to_eof phases itself and does not
                // send them here.
                return fail("parser in an impossible phase");
        }
    }
}

}  // namespace zarn::bench
