#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <string>

namespace zarn::openrpc {

// Parses one HTTP/1.1 response, keeping only its status and its whole body. The header fields
// are not stored: the transport never looks at them, and Beast's own field container refuses
// (by throwing) field values longer than 65535 bytes, which a server may well send. The most
// common head is read without Beast's parser (openrpc/fast_reply_head.hpp), its body too; every
// other head and its body go to Beast (every head, without the fast paths).
class ResponseReader final : private boost::beast::http::basic_parser<false> {
  public:
    unsigned status() const { return status_; }
    std::string& body() { return body_; }

    // As Beast's parser's, whichever reader takes the head.
    using basic_parser::body_limit;
    void header_limit(std::uint32_t v) {
        head_limit_ = v;
        basic_parser::header_limit(v);
    }
    void eager(bool v) { basic_parser::eager(v); }
    std::size_t put(boost::asio::const_buffer bytes, boost::beast::error_code& ec);
    void put_eof(boost::beast::error_code& ec);
    bool got_some() const { return simple_head_ || basic_parser::got_some(); }
    bool is_header_done() const { return simple_head_ || basic_parser::is_header_done(); }
    bool is_done() const {
        if (!simple_head_) return basic_parser::is_done();
        return simple_length_ ? simple_left_ == 0 : simple_ended_;
    }
    boost::optional<std::uint64_t> content_length_remaining() const;

  private:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;

    void on_request_impl(boost::beast::http::verb, string_view, string_view, int,
                         error_code&) override {}
    void on_response_impl(int code, string_view, int, error_code&) override {
        status_ = static_cast<unsigned>(code);
    }
    void on_field_impl(boost::beast::http::field, string_view, string_view, error_code&) override {}
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
        begin_body(length);
    }
    std::size_t on_body_impl(string_view part, error_code&) override {
        body_.append(part.data(), part.size());
        return part.size();
    }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view part, error_code&) override {
        body_.append(part.data(), part.size());
        return part.size();
    }
    void on_finish_impl(error_code&) override {}

    void begin_body(const boost::optional<std::uint64_t>& length) {
        // A declared length is only a hint: a server could declare far more than it sends.
        if (length && *length <= reserve_limit) body_.reserve(static_cast<std::size_t>(*length));
    }
    std::size_t put_simple_body(const char* bytes, std::size_t size);

    static constexpr std::uint64_t reserve_limit = 64u << 20;

    unsigned status_ = 0;
    std::string body_;
    std::uint32_t head_limit_ = 8192;  // Beast's own
    // A head read without Beast: its body is the Content-Length, or all until the end.
    bool simple_head_ = false;
    bool simple_ended_ = false;  // the end of a body without a length was seen
    bool simple_body_begun_ = false;
    boost::optional<std::uint64_t> simple_length_;
    std::uint64_t simple_left_ = 0;
};

}  // namespace zarn::openrpc
