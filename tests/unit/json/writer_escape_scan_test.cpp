#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace zarn::json {
namespace {

// What write_string_contents must produce, one byte at a time.
std::string reference(const std::string& text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xf];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// Every byte that needs an escape, and the neighbours of the ranges the scan tests for, at every
// position of strings long enough to take several wide steps and a ragged tail.
TEST(WriterEscapeScan, EveryBytePositionAndLength) {
    const unsigned char probes[] = {0x00, 0x01, 0x08, 0x1f, 0x20, 0x21, '"',  '\\', 0x5b,
                                    0x5d, 0x7e, 0x7f, 0x80, 0x9f, 0xc3, 0xe2, 0xff};
    for (std::size_t length : {1u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 64u}) {
        for (std::size_t at = 0; at < length; ++at) {
            for (unsigned char probe : probes) {
                std::string text(length, 'a');
                text[at] = static_cast<char>(probe);
                SCOPED_TRACE("length " + std::to_string(length) + ", byte " +
                             std::to_string(probe) + " at " + std::to_string(at));
                std::string out;
                write_string_contents(text, out);
                ASSERT_EQ(out, reference(text));
                // Inside a document the same scan decides between the one-copy path and the
                // escaping one.
                std::string quoted = "\"";
                quoted += reference(text);
                quoted += '"';
                ASSERT_EQ(write(Value(boost::json::string_view(text.data(), text.size()))), quoted);
            }
        }
    }
}

}  // namespace
}  // namespace zarn::json
