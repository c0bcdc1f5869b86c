/*
 * Pins down the exact bytes the writer produces for objects, strings, doubles and integers. Most
 * cases compare against literal text; the double tests also read the text back, because the
 * written form must give the same value again. Non-finite doubles have no such way back and become
 * null.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/json.hpp"

namespace zarn::json {
namespace {

// Order goes by the bytes of the decoded names: capitals come before small letters, a prefix
// before the longer name, and the two-byte é after ASCII. Nested objects are sorted as well.
TEST(JsonWrite, CompactWithMembersInByteOrder) {
    const struct {
        std::string_view text;
        std::string_view written;
    } cases[] = {
        {R"( { "b" : 1 , "a" : [ 1 , { "z" : null , "y" : true } ] , "" : false } )",
         R"({"":false,"a":[1,{"y":true,"z":null}],"b":1})"},
        {R"({"B":1,"a":2,"\u00e9":3,"aa":4,"A":5})",
         "{\"A\":5,\"B\":1,\"a\":2,\"aa\":4,\"\xC3\xA9\":3}"},
        {R"({"a\u0000b":1,"a":2})", std::string_view("{\"a\":2,\"a\\u0000b\":1}", 20)},
        {"[]", "[]"},
        {"{}", "{}"},
        {R"([[[]],{}])", R"([[[]],{}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = read(c.text);
        ASSERT_TRUE(v.ok()) << v.error().message;
        EXPECT_EQ(write(v.value()), c.written);
    }
}

TEST(JsonWrite, ManyMembersAreSorted) {
    boost::json::object object;
    // Inserted from 99 down to 0, so insertion order cannot pass for sorted order. Bytes are
    // compared, not numbers, which puts 10 and 11 before 2.
    for (int i = 99; i >= 0; --i) object[std::to_string(i)] = i;
    std::string out = write(object);
    EXPECT_TRUE(out.starts_with(R"({"0":0,"1":1,"10":10,"11":11,)")) << out;
    EXPECT_TRUE(out.ends_with(R"("98":98,"99":99})")) << out;
}

// The overload with an output string adds to it and must not clear it first.
TEST(JsonWrite, AppendsToWhatIsThere) {
    std::string out = "x=";
    write(Value(1), out);
    EXPECT_EQ(out, "x=1");
}

// Quotes, backslashes and bytes below 0x20 are escaped, with short forms where JSON has them. The
// slash, 0x7f and multi-byte characters pass through unchanged.
TEST(JsonWrite, StringContentsEscapeOnlyWhatMust) {
    const struct {
        std::string_view text;
        std::string_view escaped;
    } cases[] = {
        {"plain", "plain"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {std::string_view("\0\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
        {"\x7f/<>&'", "\x7f/<>&'"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\"b\\c\nd", "a\\\"b\\\\c\\nd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        write_string_contents(c.text, out);
        EXPECT_EQ(out, c.escaped);
    }
}

TEST(JsonWrite, DoublesInShortestRoundTripForm) {
    // The cases mark where the form changes: 1e15 is written out and 1e16 is not, 0.00001 is plain
    // and 0.000001 becomes 1e-6. 9007199254740993 has no double of its own, so the literal already
    // holds the even neighbour ending in 992.
    const struct {
        double value;
        std::string_view written;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-1.5, "-1.5"},
        {0.1, "0.1"},
        {100.0, "100.0"},
        {123.456, "123.456"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e17, "1.5e17"},
        {1e300, "1e300"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {0.30000000000000004, "0.30000000000000004"},
        {9007199254740993.0, "9007199254740992.0"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(write(Value(c.value)), c.written);
        // NaN and infinity were written as null, so there is no double to read back.
        if (!std::isfinite(c.value)) continue;
        auto back = read(c.written);
        ASSERT_TRUE(back.ok()) << back.error().message;
        // The fraction or exponent in the text keeps the type: 1.0 must not come back as an
        // integer.
        ASSERT_TRUE(back.value().is_double());
        // The sign is compared separately because -0.0 == 0.0 is true.
        EXPECT_EQ(std::signbit(back.value().get_double()), std::signbit(c.value));
        EXPECT_EQ(back.value().get_double(), c.value);
    }
}

TEST(JsonWrite, SeventeenDigitDoublesRoundTrip) {
    // Values that need all 17 significant digits, spread over the exponent range.
    double values[] = {0.1 + 0.2,
                       1.0 / 3.0,
                       2.0 / 3.0 * 1e100,
                       1.0 / 7.0 * 1e-200,
                       std::nextafter(1.0, 2.0),
                       std::nextafter(1e16, 0.0)};
    for (double value : values) {
        std::string text = write(Value(value));
        SCOPED_TRACE(text);
        auto back = read(text);
        ASSERT_TRUE(back.ok()) << back.error().message;
        EXPECT_EQ(back.value().get_double(), value);
    }
}

TEST(JsonWrite, IntegersOfEveryKind) {
    EXPECT_EQ(write(Value(std::uint64_t{18446744073709551615u})), "18446744073709551615");
    // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal
    // before the minus is applied.
    EXPECT_EQ(write(Value(std::int64_t{-9223372036854775807 - 1})), "-9223372036854775808");
    EXPECT_EQ(write(Value(std::int64_t{5})), "5");
}

}  // namespace
}  // namespace zarn::json
