/*
 * Recognises a plain HTTP/1.1 reply head by walking its bytes once: fixed version, three digits,
 * reason, then the field lines through base::read_simple_fields. The first mismatch returns 0, and
 * `head` is written only after the whole head has been accepted.
 */
#include "openrpc/fast_reply_head.hpp"

#include "base/simple_head.hpp"

namespace zarn::openrpc {

std::size_t read_simple_reply_head(std::string_view bytes, std::size_t limit,
                                   SimpleReplyHead& head) {
    // A head that runs past the limit is cut here and so looks incomplete.
    const std::string_view text = bytes.substr(0, limit);
    constexpr std::string_view version = "HTTP/1.1 ";
    // The status line's shortest: version, status, space, line end.
    if (text.size() < version.size() + 6 || !text.starts_with(version)) return 0;
    // The length test above makes code[0] to code[3] readable.
    const char* const code = text.data() + version.size();
    if (code[0] < '2' || code[0] > '5' || code[1] < '0' || code[1] > '9' || code[2] < '0' ||
        code[2] > '9' || code[3] != ' ') {
        return 0;
    }
    const auto status =
        static_cast<unsigned>((code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0'));
    if (status == 204 || status == 304) return 0;
    std::size_t at = version.size() + 4;
    while (at < text.size() && base::is_text_char(text[at])) ++at;
    if (text.size() - at < 2 || text[at] != '\r' || text[at + 1] != '\n') return 0;
    // For `HTTP/1.1 200 OK`, the reason starts at 13, its line end at 15 and the fields at 17.
    at += 2;

    base::SimpleFields fields;
    std::size_t count = 0;
    base::SimpleFraming framing;
    const std::size_t size = base::read_simple_fields(text, at, fields, count, framing);
    if (size == 0) return 0;
    head.status = status;
    head.content_length =
        framing.content_length ? boost::make_optional(*framing.content_length) : boost::none;
    return size;
}

}  // namespace zarn::openrpc
