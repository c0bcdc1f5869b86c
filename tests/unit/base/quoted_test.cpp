/*
 * Compares the exact text that escaping gives for tables of inputs: ordinary characters, control
 * characters and malformed UTF-8 go through quoted_path, and a second table goes through
 * escaped_cut with a limit of 4. Each row's expected text is its trace, so a failure names the
 * case.
 */
#include "base/quoted.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarn::base {
namespace {

TEST(QuotedPath, Escapes) {
    struct Case {
        // A std::string can hold the row with an embedded NUL, given its explicit length of 5.
        std::string path;
        std::string quoted;
    } cases[] = {
        {"/home/ann/zarn/var/sockets/zarn_indexer_ui.sock",
         "\"/home/ann/zarn/var/sockets/zarn_indexer_ui.sock\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
        {std::string("nul\0x", 5), "\"nul\\0x\""},
        {"\x1b[0m", "\"\\u{1b}[0m\""},
        {"\x7f", "\"\\u{7f}\""},
        {"caf\xc3\xa9 \xe2\x9c\x85", "\"caf\xc3\xa9 \xe2\x9c\x85\""},
        {"bad\xff\xfe", "\"bad\\xFF\\xFE\""},
        {"trunc\xe2\x82", "\"trunc\\xE2\\x82\""},
        // The decoder's edges: an overlong form, a surrogate, past U+10FFFF, the largest code
        // point, and one that is decoded to be escaped.
        {"\xc0\x80", "\"\\xC0\\x80\""},
        {"\xed\xa0\x80", "\"\\xED\\xA0\\x80\""},
        {"\xf4\x90\x80\x80", "\"\\xF4\\x90\\x80\\x80\""},
        {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
        {"zero\xe2\x80\x8bwidth", "\"zero\\u{200b}width\""},
        {"it's", "\"it's\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(quoted_path(c.path), c.quoted);
    }
}

TEST(EscapedCut, CutsLongTextBetweenCharactersAndSaysHowMuchIsLeft) {
    const struct {
        std::string text;
        bool quoted;
        std::string shown;
    } cases[] = {
        {"abcd", true, "\"abcd\""},
        {"ab\"c", false, "ab\"c"},
        {"abcdef", true, "\"abcd\"... (2 more bytes)"},
        {"abc\xc3\xa9", true, "\"abc\"... (2 more bytes)"},
        {"a\nb\xc3\xa9", false, "a\\nb... (2 more bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // The limit counts input bytes, not escaped output. With abc and a two-byte character, a
        // cut at 4 would split the character, so the text ends after 3 bytes and 2 are reported
        // left.
        EXPECT_EQ(escaped_cut(c.text, 4, c.quoted), c.shown);
    }
}

}  // namespace
}  // namespace zarn::base
