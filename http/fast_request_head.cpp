/*
 * Reads a request head in two steps over the same bytes: the request line, then the field lines
 * from the offset where that line ended. Both steps yield only views and numbers, and the request
 * is written after both have succeeded, so a result of 0 leaves the caller free to try another
 * parser. Each field name is then matched by length and comparison, with Beast's lookup as the
 * fallback.
 */
#include "http/fast_request_head.hpp"

#include <boost/beast/http/verb.hpp>

#include "base/simple_head.hpp"
#include "http/request_parser.hpp"

namespace zarn::http {

namespace {

namespace beast_http = boost::beast::http;

// A head of more fields is left to Beast's parser, which applies the bound.
static_assert(base::most_simple_fields <= max_request_fields);

// Methods are case-sensitive, so plain comparison is enough; Beast gives verb::unknown for one it
// lacks, and the caller keeps the text.
beast_http::verb verb_of(std::string_view method) {
    if (method == "POST") return beast_http::verb::post;
    if (method == "GET") return beast_http::verb::get;
    return beast_http::string_to_verb(method);
}

// The request line up to its line end: `at` is moved past it.
bool read_request_line(std::string_view head, std::size_t& at, std::string_view& method,
                       std::string_view& target, unsigned& version) {
    const char* const first = head.data();
    const char* const last = first + head.size();
    const char* p = first;
    while (p != last && base::is_token_char(*p)) ++p;
    if (p == first || p == last || *p != ' ') return false;
    method = {first, static_cast<std::size_t>(p - first)};
    const char* const target_first = ++p;
    // Only origin form passes: "*", an absolute URL or CONNECT's authority makes the whole read
    // give 0.
    if (p == last || *p != '/') return false;
    while (p != last && *p > ' ' && *p < 0x7f) ++p;
    // The scan has ended at a space, a control byte, DEL or a byte from 0x80 up, whether char is
    // signed or not.
    const auto target_size = static_cast<std::size_t>(p - target_first);
    if (target_size > max_request_target_bytes) return false;
    target = {target_first, target_size};
    constexpr std::string_view http1 = " HTTP/1.";
    // The size is tested before p[8] to p[10] are read: 8 bytes of " HTTP/1.", the minor digit, CR
    // and LF make 11.
    if (static_cast<std::size_t>(last - p) < http1.size() + 3 ||
        std::string_view(p, http1.size()) != http1 || p[9] != '\r' || p[10] != '\n') {
        return false;
    }
    if (p[8] == '1') {
        version = 11;
    } else if (p[8] == '0') {
        version = 10;
    } else {
        return false;
    }
    // For "GET / HTTP/1.1" and its CRLF, p stands at 5, so the fields begin at 16.
    at = static_cast<std::size_t>(p + 11 - first);
    return true;
}

}  // namespace

beast_http::field field_of(std::string_view name) {
    using base::equals_lower;
    using beast_http::field;
    // What a client and the reverse proxy in front send most.
    switch (name.size()) {
        case 4:
            if (equals_lower(name, "host")) return field::host;
            break;
        case 6:
            if (equals_lower(name, "accept")) return field::accept;
            if (equals_lower(name, "origin")) return field::origin;
            if (equals_lower(name, "expect")) return field::expect;
            if (equals_lower(name, "cookie")) return field::cookie;
            break;
        case 9:
            // Beast has no enumerator for this name; the text stored beside `unknown` still lets
            // it be found by name.
            if (equals_lower(name, "x-real-ip")) return field::unknown;
            break;
        case 10:
            if (equals_lower(name, "connection")) return field::connection;
            if (equals_lower(name, "user-agent")) return field::user_agent;
            break;
        case 12:
            if (equals_lower(name, "content-type")) return field::content_type;
            break;
        case 14:
            if (equals_lower(name, "content-length")) return field::content_length;
            break;
        case 15:
            if (equals_lower(name, "x-forwarded-for")) return field::unknown;
            if (equals_lower(name, "accept-encoding")) return field::accept_encoding;
            if (equals_lower(name, "accept-language")) return field::accept_language;
            break;
        case 17:
            if (equals_lower(name, "x-forwarded-proto")) return field::unknown;
            break;
        case 18:
            if (equals_lower(name, "x-forwarded-prefix")) return field::unknown;
            break;
        default:
            break;
    }
    return beast_http::string_to_field(name);
}

std::size_t read_simple_request_head(std::string_view bytes, HttpRequest& request,
                                     SimpleRequestFraming& framing) {
    // A head that does not end within the bound looks cut short here and gives 0.
    const std::string_view head = bytes.substr(0, max_request_head_bytes);
    std::string_view method;
    std::string_view target;
    unsigned version = 0;
    std::size_t at = 0;
    if (!read_request_line(head, at, method, target, version)) return 0;

    // The whole head is read before any of it goes into the request.
    base::SimpleFields fields;
    std::size_t count = 0;
    base::SimpleFraming said;
    const std::size_t size = base::read_simple_fields(head, at, fields, count, said);
    if (size == 0) return 0;

    request.method = verb_of(method);
    request.method_text = std::string(method);
    request.target = std::string(target);
    request.version = version;
    // Repeated fields all go in, in order of arrival. insert copies the bytes, so the request does
    // not point into `bytes` afterwards.
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view name = fields[i].name();
        request.headers.insert(field_of(name), name, fields[i].value());
    }
    // A stated length of 0 stays an optional holding 0, distinct from none.
    framing.content_length =
        said.content_length ? boost::make_optional(*said.content_length) : boost::none;
    // HTTP/1.1 persists unless the head said close; HTTP/1.0 persists only if it said keep-alive.
    framing.keep_alive = version == 11 ? !said.close : said.keep_alive;
    return size;
}

}  // namespace zarn::http
