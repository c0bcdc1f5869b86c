#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <string>

namespace zarn::openrpc {

// Parses one HTTP/1.1 response, keeping only its status and its whole body. The header fields
// are not stored: the transport never looks at them, and Beast's own field container refuses
// (by throwing) field values longer than 65535 bytes, which a server may well send.
class ResponseReader final : public boost::beast::http::basic_parser<false> {
  public:
    unsigned status() const { return status_; }
    std::string& body() { return body_; }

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
        // A declared length is only a hint: a server could declare far more than it sends.
        if (length && *length <= reserve_limit) body_.reserve(static_cast<std::size_t>(*length));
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

    static constexpr std::uint64_t reserve_limit = 64u << 20;

    unsigned status_ = 0;
    std::string body_;
};

}  // namespace zarn::openrpc
