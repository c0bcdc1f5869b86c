/*
 * Turns an error code and a byte offset into a message with line and column. describe_parse_fault
 * first separates codes by category: a code from outside the parser's own category keeps its
 * message, some parser codes get fixed wording, and the rest go to describe_syntax. That function
 * replays the text up to the fault through scan_to, because the code alone does not tell what was
 * open there. Faults raised by a handler travel the same way, as make_error_code ties them to a
 * category that supplies their text.
 */
#include "json/parse_fault.hpp"

#include <cstdio>
#include <vector>

namespace zarn::json {

namespace {

class HandlerFaultCategory : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "zarn.json"; }
    std::string message(int value) const override {
        switch (static_cast<HandlerFault>(value)) {
            case HandlerFault::number_out_of_range:
                return "number out of range";
            case HandlerFault::out_of_memory:
                return "out of memory";
            case HandlerFault::refused:
                return "document refused";
        }
        return "invalid JSON";
    }
};

// An error code refers to its category instead of copying it, so this object needs static storage:
// codes carry its address out of make_error_code.
const HandlerFaultCategory handler_fault_category;

// Where the parser stopped, told by rescanning the text up to the fault:
// whether inside a string (and right after its reverse solidus) and the
// innermost open array or object. Runs only on the error path.
struct ScanState {
    bool in_string = false;
    bool after_escape = false;
    char innermost = 0;  // '[', '{' or 0 at the top level
};

// Brackets count only outside strings. For {"a]": [1 the bracket in the name is skipped, the stack
// ends as { then [, and innermost is '['. An offset past the end just scans the whole text.
ScanState scan_to(std::string_view text, std::size_t offset) {
    ScanState state;
    std::vector<char> open;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        char c = text[i];
        if (state.in_string) {
            if (state.after_escape) {
                state.after_escape = false;
            } else if (c == '\\') {
                state.after_escape = true;
            } else if (c == '"') {
                state.in_string = false;
            }
        } else if (c == '"') {
            state.in_string = true;
        } else if (c == '[' || c == '{') {
            open.push_back(c);
        } else if ((c == ']' || c == '}') && !open.empty()) {
            // The kind of bracket is not compared with the one it closes; the scan relies on the
            // parser having accepted everything before the fault.
            open.pop_back();
        }
    }
    state.innermost = open.empty() ? 0 : open.back();
    return state;
}

// The parameter is unsigned so that byte 0x80 prints as 0x80; a negative char would be widened to
// int and print as ffffff80.
std::string unexpected(unsigned char c) {
    char buffer[40];
    if (c >= 0x20 && c < 0x7f) {
        std::snprintf(buffer, sizeof buffer, "unexpected character '%c'", c);
    } else {
        std::snprintf(buffer, sizeof buffer, "unexpected byte 0x%02x", c);
    }
    return buffer;
}

// True when one of `\uD800` to `\uDBFF` ends right before `offset`.
bool follows_leading_surrogate(std::string_view text, std::size_t offset) {
    // The parser may stop on the reverse solidus of the escape that follows.
    if (offset > 0 && offset < text.size() && text[offset - 1] == '\\') --offset;
    if (offset < 6) return false;
    std::string_view escape = text.substr(offset - 6, 6);
    if (escape[0] != '\\' || escape[1] != 'u' || (escape[2] != 'd' && escape[2] != 'D')) {
        return false;
    }
    // Leading surrogates run from D800 to DBFF, so after the D only this digit decides: D83D
    // matches with 8, while DC00, a trailing surrogate, does not.
    char third = escape[3];
    return (third >= '8' && third <= '9') || (third >= 'a' && third <= 'b') ||
           (third >= 'A' && third <= 'B');
}

std::string describe_syntax(std::string_view text, std::size_t offset) {
    ScanState state = scan_to(text, offset);
    // The end of the text has to be handled first, since everything below reads text[offset].
    if (offset >= text.size()) {
        if (state.in_string) return "EOF while parsing a string";
        if (state.innermost == '[') return "EOF while parsing a list";
        if (state.innermost == '{') return "EOF while parsing an object";
        return "EOF while parsing a value";
    }
    auto c = static_cast<unsigned char>(text[offset]);
    if (state.in_string) {
        if (state.after_escape || (offset > 0 && text[offset - 1] == '\\')) {
            return "invalid escape";
        }
        if (follows_leading_surrogate(text, offset)) return "lone surrogate in hex escape";
        if (c < 0x20) return "control character (\\u0000-\\u001F) found while parsing a string";
        if (c >= 0x80) return "invalid utf-8 in string";
        return "invalid escape";
    }
    if (c == 0xEF && text.substr(offset, 3) == "\xEF\xBB\xBF") return "unexpected byte order mark";
    return unexpected(c);
}

}  // namespace

boost::json::error_code make_error_code(HandlerFault fault) {
    return {static_cast<int>(fault), handler_fault_category};
}

std::string located(std::string_view what, std::string_view text, std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    // A fault on a byte counts that byte, one at the end does not. In "[1,\n x]" the x has offset
    // 5 and its line starts at 4, giving column 2; "[1," ending at offset 3 gives column 3.
    std::size_t column = offset - line_start + (offset < text.size() ? 1 : 0);
    std::string out;
    out.reserve(what.size() + 40);
    out.append(what);
    out.append(" at line ");
    out.append(std::to_string(line));
    out.append(" column ");
    out.append(std::to_string(column));
    return out;
}

std::string describe_parse_fault(boost::json::error_code ec, std::string_view text,
                                 std::size_t offset) {
    using boost::json::error;
    // Values are only meaningful within their category: without this test a HandlerFault number
    // would be cast to the parser's enumeration below and described as some unrelated syntax
    // fault.
    if (ec.category() != boost::json::make_error_code(error::syntax).category()) {
        return located(ec.message(), text, offset);
    }
    switch (static_cast<error>(ec.value())) {
        case error::extra_data:
            return located("trailing characters", text, offset);
        case error::too_deep:
            return located("recursion limit exceeded", text, offset);
        case error::exponent_overflow:
            return located("number out of range", text, offset);
        case error::illegal_leading_surrogate:
        case error::illegal_trailing_surrogate:
        case error::expected_utf16_escape:
            return located("lone surrogate in hex escape", text, offset);
        case error::expected_hex_digit:
            return located("invalid escape", text, offset);
        case error::object_too_large:
        case error::array_too_large:
        case error::key_too_large:
        case error::string_too_large:
            return located(ec.message(), text, offset);
        default:
            return located(describe_syntax(text, offset), text, offset);
    }
}

}  // namespace zarn::json
