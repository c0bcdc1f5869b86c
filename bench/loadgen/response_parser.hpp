#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zarn::bench {

// Reads one HTTP/1.1 response at a time from bytes that arrive in pieces of any size. The input
// buffer is owned here and reused from one response to the next, so that a steady load costs no
// allocation once the largest response has been seen.
class ResponseParser {
  public:
    enum class State {
        need_more,  // feed more bytes (or report the end of the stream)
        complete,   // a whole response; see status(), body(), close_after()
        failed,     // the bytes are not an acceptable response; see error()
    };

    ResponseParser();

    // Room for at least `n` more input bytes; commit() what was written into it.
    std::span<char> prepare(std::size_t n);
    // Takes `n` bytes written into the span of the last prepare() and parses as far as they go.
    State commit(std::size_t n);
    // The peer closed its side: completes a response whose body runs to the end of the
    // stream, fails one that is cut short.
    State end_of_stream();

    // Copies `bytes` in and parses (for tests and callers without their own reads).
    State feed(std::string_view bytes);

    State state() const { return state_; }
    unsigned status() const { return status_; }
    // Valid until the next reset() or prepare().
    std::string_view body() const;
    // The server said it closes the connection after this response.
    bool close_after() const { return close_after_; }
    // Bytes received beyond the complete response (a server answering what was not asked).
    std::size_t surplus() const { return size_ - consumed_; }
    const std::string& error() const { return error_; }
    // Wire bytes of the response, head and framing included.
    std::size_t wire_bytes() const { return consumed_; }

    // Ready for the next response; keeps the buffer's capacity. Surplus bytes are dropped.
    void reset();

  private:
    enum class Phase { head, fixed_body, chunk_size, chunk_data, chunk_data_end, trailers, to_eof };

    State parse();
    State parse_head();
    State parse_chunked();
    State fail(std::string message);

    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;      // bytes held
    std::size_t consumed_ = 0;  // bytes parsed of the current response
    std::size_t scanned_ = 0;   // where the search for the end of the head resumes

    Phase phase_ = Phase::head;
    State state_ = State::need_more;
    unsigned status_ = 0;
    bool close_after_ = false;
    bool chunked_ = false;
    std::uint64_t length_ = 0;
    std::size_t body_begin_ = 0;  // for fixed and to-eof bodies: offset in data_
    std::uint64_t chunk_left_ = 0;
    std::string chunked_body_;  // decoded chunk data
    std::string error_;
};

}  // namespace zarn::bench
