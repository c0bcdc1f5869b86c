#include "base/quoted.hpp"

#include <cstdio>
#include <string>

#include "base/utf8.hpp"

namespace zarn::base {

namespace {

// Length of the UTF-8 sequence starting at s[i] and its code point; 0 if invalid.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp) {
    const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = utf8::sequence_length(begin + i, begin + s.size());
    if (n != 0) cp = utf8::code_point(begin + i, n);
    return n;
}

// Characters shown as \u{..}: controls and the invisible formatting characters.
bool needs_unicode_escape(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD ||
           (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

// Appends `text` with the escapes of quoted_path; a double quote stays as it is unless `quotes`.
void append_escaped(std::string& out, std::string_view text, bool quotes) {
    static constexpr char hex_upper[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t n = decode_one(text, i, cp);
        if (n == 0) {
            auto byte = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += hex_upper[byte >> 4];
            out += hex_upper[byte & 0xF];
            // Only one byte is skipped, so a valid character right after a broken lead byte is
            // still decoded.
            ++i;
            continue;
        }
        switch (cp) {
            case '"':
                out += quotes ? "\\\"" : "\"";
                break;
            case '\\':
                // Doubled so that a backslash in the text cannot be mistaken for the start of an
                // escape.
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (needs_unicode_escape(cp)) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
                    out += buf;
                } else {
                    out.append(text.substr(i, n));
                }
        }
        i += n;
    }
}

}  // namespace

std::string quoted_path(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 2);
    out += '"';
    append_escaped(out, path, true);
    out += '"';
    return out;
}

std::string escaped_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text, false);
    return out;
}

std::string escaped_cut(std::string_view text, std::size_t limit, bool quoted) {
    std::size_t cut = text.size();
    if (cut > limit) {
        cut = limit;
        // Not inside a UTF-8 sequence, which would show as bytes escaped one by one.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    std::string out = quoted ? quoted_path(text.substr(0, cut)) : escaped_text(text.substr(0, cut));
    if (cut < text.size()) out += "... (" + std::to_string(text.size() - cut) + " more bytes)";
    return out;
}

}  // namespace zarn::base
