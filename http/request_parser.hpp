#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/fast_request_head.hpp"
#include "http/message.hpp"

namespace zarn::http {

// Limits of the HTTP/1.1 layer.
inline constexpr std::size_t max_request_head_bytes = 417'792;   // larger: 431
inline constexpr std::size_t max_request_target_bytes = 65'535;  // longer: 414
// Fields of the head; more: 431. A field of a few bytes on the wire costs a request more than
// those bytes while it is held, so only a bound on their number keeps what a head of many empty
// fields holds near its size.
inline constexpr std::size_t max_request_fields = 1'000;
// A whole chunk-size line without its line end: the size's digits, leading zeros included, and
// its extensions; longer: 400. Trailer fields count with the head against max_request_head_bytes;
// more: 400.
inline constexpr std::size_t max_chunk_line_bytes = 4'096;

// Parses one HTTP/1.1 request straight into an HttpRequest, and refuses the framing that Beast's
// own parser lets through although a front-end proxy and this service could read it differently
// (request smuggling): any transfer coding other than one "chunked", Transfer-Encoding together
// with Content-Length, obs-fold, versions other than 1.0 and 1.1. Trailer fields are read for the
// framing and then dropped, so that nothing after the body can add to the head. What Beast would
// buffer without a bound while it waits for a line end is bounded here: the head, a chunk line,
// the trailer section. The most common head is read without Beast's parser
// (http/fast_request_head.hpp), its body too, unless the fast paths are off; every other head
// and its body go to Beast.
class RequestParser final : private boost::beast::http::basic_parser<true> {
  public:
    // The status the HTTP layer answers a refused head with, besides the 400 of every other fault.
    enum class Refusal : std::uint8_t { none, target_too_long };

    // `request` is filled while the head is parsed and must outlive the parser.
    explicit RequestParser(HttpRequest& request);

    // Applied after the head has been read: the body goes into `request.body`, refused past
    // `limit` bytes (error::body_limit), or is read and dropped.
    void collect_body(std::size_t limit);
    void discard_body();

    Refusal refusal() const { return refusal_; }

    // Gives the parser what it takes of `bytes` toward the request head, with the checks Beast
    // leaves to its caller: a folded field (bad_value) and the head's size over every call so
    // far (header_limit). Returns how many bytes were taken; `ec` is need_more while the head
    // has not ended.
    std::size_t put_head(std::string_view bytes, boost::beast::error_code& ec);

    // Gives the parser what it takes of `bytes` toward the body, after the head. A chunk line past
    // its bound, whole or still waiting for its end, gives bad_chunk_extension; a trailer section
    // past the head's, header_limit. Otherwise as `put`.
    std::size_t put_body(std::string_view bytes, boost::beast::error_code& ec);

    // Whether the request head `head` (the bytes the parser took for it) folds a field value over
    // more than one line. Run on the exact head bytes, since Beast joins folded lines silently.
    static bool has_obs_fold(std::string_view head);

    // As Beast's parser's, whichever reader took the head.
    bool got_some() const { return simple_head_ || basic_parser::got_some(); }
    bool head_done() const { return simple_head_ || basic_parser::is_header_done(); }
    bool is_done() const { return simple_head_ ? simple_body_left_ == 0 : basic_parser::is_done(); }
    bool keep_alive() const {
        return simple_head_ ? simple_framing_.keep_alive : basic_parser::keep_alive();
    }
    bool chunked() const { return !simple_head_ && basic_parser::chunked(); }
    boost::optional<std::uint64_t> content_length() const {
        return simple_head_ ? simple_framing_.content_length : basic_parser::content_length();
    }
    void eager(bool v) { basic_parser::eager(v); }

  private:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;

    void on_request_impl(boost::beast::http::verb method, string_view method_text,
                         string_view target, int version, error_code& ec) override;
    void on_response_impl(int, string_view, int, error_code&) override {}
    void on_field_impl(boost::beast::http::field name, string_view name_text, string_view value,
                       error_code& ec) override;
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override;
    std::size_t on_body_impl(string_view part, error_code&) override;
    void on_chunk_header_impl(std::uint64_t, string_view extensions, error_code& ec) override;
    std::size_t on_chunk_body_impl(std::uint64_t, string_view part, error_code&) override;
    void on_finish_impl(error_code&) override {}

    void check_transfer_encoding(string_view value, error_code& ec);

    HttpRequest& request_;
    bool collect_ = false;
    bool content_length_seen_ = false;
    bool transfer_encoding_seen_ = false;
    std::size_t head_bytes_ = 0;  // with the trailer fields read so far
    Refusal refusal_ = Refusal::none;
    std::string_view body_bytes_;  // what put_body was given, while Beast reads it
    bool simple_head_ = false;     // the head was read without Beast
    SimpleRequestFraming simple_framing_;
    std::uint64_t simple_body_left_ = 0;
};

}  // namespace zarn::http
