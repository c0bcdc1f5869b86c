/*
 * Builds response heads as text in one string, each line ended by CRLF and the head by an empty
 * line. Full responses and bare refusals share the status line helper, and both take their date
 * when the head is written.
 */
#include "http/response_head.hpp"

#include <boost/beast/http/status.hpp>
#include <charconv>

#include "http/date.hpp"

namespace zarn::http {

namespace {

void append_number(std::string& out, std::size_t n) {
    // Ample room: a 64-bit size has at most 20 digits, so the conversion cannot run out of space
    // and `ec` needs no check.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, end);
}

void append_status_line(std::string& out, unsigned status) {
    out += "HTTP/1.1 ";
    append_number(out, status);
    out += ' ';
    out += boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    out += "\r\n";
}

}  // namespace

std::string response_head(const HttpResponse& response, bool keep_alive, unsigned request_version) {
    std::string out;
    write_response_head(response, keep_alive, request_version, out);
    return out;
}

void write_response_head(const HttpResponse& response, bool keep_alive, unsigned request_version,
                         std::string& out) {
    out.clear();
    // Only an estimate, 304 bytes for three headers; longer ones make the string grow.
    out.reserve(160 + response.headers.size() * 48);
    append_status_line(out, response.status);
    for (const auto& [name, value] : response.headers) {
        out += name.view();
        out += ": ";
        out += value.view();
        out += "\r\n";
    }
    out += "content-length: ";
    append_number(out, response.body.size());
    out += "\r\ndate: ";
    out += http_date_now();
    out += "\r\n";
    if (!keep_alive) {
        out += "connection: close\r\n";
    } else if (request_version == 10) {
        out += "connection: keep-alive\r\n";
    }
    out += "\r\n";
}

std::string refusal_head(unsigned status) {
    std::string head;
    append_status_line(head, status);
    head += "content-length: 0\r\ndate: ";
    head += http_date_now();
    head += "\r\nconnection: close\r\n\r\n";
    return head;
}

}  // namespace zarn::http
