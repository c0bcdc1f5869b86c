/*
 * Pins how malformed UTF-8 is located, described and replaced. Validation reports just the first
 * fault, with its byte index, whereas the lossy conversion goes on through the whole text and puts
 * U+FFFD in place of each fault.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarn::utf8 {
namespace {

// The length in a message counts the bytes that still formed a valid start. In "ab\xE2\x82\x41"
// the lead at index 2 and its continuation fit but 0x41 does not, giving 2 bytes from index 2.
// Input that merely ends too early is "incomplete" instead. "\xE0" alone is therefore incomplete,
// but "\xE0\x80" is invalid with length 1, since no sequence may start that way.
TEST(Utf8, DescribesTheFirstFault) {
    const struct {
        std::string_view bytes;
        std::string_view description;  // empty: valid
    } cases[] = {
        {"", ""},
        {"plain ascii, long enough for the word-wise path", ""},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xEF\xBF\xBF", ""},
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"abc\xBF", "invalid utf-8 sequence of 1 bytes from index 3"},
        {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC1\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC3\x28", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xE0\x80\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xF0\x8F\xBF\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ab\xE2\x82\x41", "invalid utf-8 sequence of 2 bytes from index 2"},
        {"\xF0\x9F\x41", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xF0\x9F\x98\x41", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"0123456789\xF0\x9F\x98\x41", "invalid utf-8 sequence of 3 bytes from index 10"},
        {"\xE2\x82", "incomplete utf-8 byte sequence from index 0"},
        {"x\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
        {"\xC3", "incomplete utf-8 byte sequence from index 0"},
        {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
        {"\xE0", "incomplete utf-8 byte sequence from index 0"},
        {"\xE0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC3\xA9\x80\xE2\x82", "invalid utf-8 sequence of 1 bytes from index 2"},
    };
    for (const auto& c : cases) {
        // Printed in escaped form, so that malformed bytes stay readable in a failure message.
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        auto description = validate(c.bytes);
        // Valid input may yield no description, which value_or maps to the empty string used in
        // the table.
        EXPECT_EQ(description.value_or(""), c.description);
        // The yes-or-no check must agree with the describing one on every row.
        EXPECT_EQ(is_valid(c.bytes), c.description.empty());
    }
}

// A cut-off sequence is replaced as a unit: F0 9F 98 before 0x41 becomes one U+FFFD and the 0x41
// is kept. In E0 80 AF no two bytes belong together, so three replacements come out.
TEST(Utf8, LossyReplacesEachMaximalSubpart) {
    const struct {
        std::string_view bytes;
        std::string_view lossy;
    } cases[] = {
        {"ok \xC3\xA9", "ok \xC3\xA9"},
        {"a\x80z", "a\xEF\xBF\xBDz"},
        {"\xF0\x9F\x98\x41", "\xEF\xBF\xBD\x41"},
        {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC3\x28\xC3", "\xEF\xBF\xBD(\xEF\xBF\xBD"},
        {"x\xE2\x82", "x\xEF\xBF\xBD"},
        {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(to_lossy(c.bytes), c.lossy);
    }
}

// Twenty-four bytes span three eight-byte words, so each lane is hit three times wherever the
// buffer starts.
TEST(Utf8, FaultsAreFoundAtEveryAlignment) {
    // The word-wise path must not skip a bad byte in any of the eight lanes.
    for (std::size_t at = 0; at < 24; ++at) {
        std::string bytes(24, 'a');
        // A continuation byte with no lead is a fault by itself, so the reported index must equal
        // the position written here.
        bytes[at] = '\x80';
        SCOPED_TRACE(at);
        EXPECT_EQ(validate(bytes).value_or(""),
                  "invalid utf-8 sequence of 1 bytes from index " + std::to_string(at));
    }
}

}  // namespace
}  // namespace zarn::utf8
