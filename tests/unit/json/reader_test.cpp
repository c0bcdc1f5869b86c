/*
 * Pins down what read() makes of JSON text: the kind and exact value of numbers, decoded strings,
 * duplicate members, the nesting limit, the wording and place of faults, and the storage a result
 * lives in. Texts meant to be accepted mostly go through read_ok, and the Value is then checked
 * directly or by the text write() gives for it. Texts meant to be refused go to read() itself, so
 * that the error can be inspected. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <boost/json/monotonic_resource.hpp>
#include <cmath>
#include <limits>
#include <string>

#include "json/json.hpp"

namespace zarn::json {
namespace {

// A refused text is reported without ending the test, and the caller goes on with a null Value.
// The error is only asked for when the expectation fails, so a successful result is never asked
// for one.
Value read_ok(std::string_view text) {
    auto result = read(text);
    EXPECT_TRUE(result.ok()) << text << ": " << result.error().message;
    return result ? std::move(result).value() : Value();
}

// Non-negative integers stay uint64 up to 18446744073709551615 and negative ones int64 down to
// -9223372036854775808; one step beyond either becomes a double. "-0" is a double too, since no
// integer can hold its sign. Underflow is accepted as a signed zero: "-1e-400" is written "-0.0".
TEST(JsonRead, NumbersKeepTheirKind) {
    using boost::json::kind;
    const struct {
        std::string_view text;
        kind expected;
        std::string_view written;
    } cases[] = {
        {"0", kind::uint64, "0"},
        {"7", kind::uint64, "7"},
        {"9223372036854775807", kind::uint64, "9223372036854775807"},
        {"9223372036854775808", kind::uint64, "9223372036854775808"},
        {"18446744073709551615", kind::uint64, "18446744073709551615"},
        {"18446744073709551616", kind::double_, "1.8446744073709552e19"},
        {"-1", kind::int64, "-1"},
        {"-9223372036854775808", kind::int64, "-9223372036854775808"},
        {"-9223372036854775809", kind::double_, "-9.223372036854776e18"},
        {"-0", kind::double_, "-0.0"},
        {"1.0", kind::double_, "1.0"},
        {"1e0", kind::double_, "1.0"},
        {"1E+2", kind::double_, "100.0"},
        {"-0.0", kind::double_, "-0.0"},
        {"1e-400", kind::double_, "0.0"},
        {"-1e-400", kind::double_, "-0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Value v = read_ok(c.text);
        EXPECT_EQ(v.kind(), c.expected);
        EXPECT_EQ(write(v), c.written);
    }
}

// Compared exactly, with no tolerance, so an error in the last bit fails. For example,
// 9007199254740993 is 2^53 + 1, halfway between two doubles, and the tie goes to the even one,
// 9007199254740992.
TEST(JsonRead, DoublesAreCorrectlyRounded) {
    const struct {
        std::string_view text;
        double expected;
    } cases[] = {
        {"0.1", 0.1},
        {"5e-324", 5e-324},
        {"2.4703282292062328e-324", 5e-324},  // just above half the least subnormal
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"1.7976931348623158e308", 1.7976931348623157e308},
        {"9007199254740993.0", 9007199254740992.0},
        {"0.30000000000000004", 0.30000000000000004},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        {"0.000000000000000000000000000000000001e36", 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Value v = read_ok(c.text);
        ASSERT_TRUE(v.is_double());
        EXPECT_EQ(v.get_double(), c.expected);
    }
}

// The third text is just past the rounding limit: ...3158e308 still rounds down to the largest
// double in the test above, while ...3159e308 would round to infinity.
TEST(JsonRead, NumbersThatOverflowAreRefused) {
    for (std::string_view text : {"1e400", "-1e400", "1.7976931348623159e308", "[1e99999]"}) {
        SCOPED_TRACE(text);
        auto result = read(text);
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().message.find("number out of range at line 1 column"),
                  std::string::npos)
            << result.error().message;
    }
}

TEST(JsonRead, LastDuplicateMemberWins) {
    Value v = read_ok(R"({"a":1,"b":2,"a":{"c":3}})");
    EXPECT_EQ(v.as_object().size(), 2u);
    // The later value takes over the place of the first "a", so "a" is still written before "b".
    EXPECT_EQ(write(v), R"({"a":{"c":3},"b":2})");
}

TEST(JsonRead, StringsAreDecoded) {
    Value v = read_ok(R"(["\"\\\/\b\f\n\r\t", "\u0000\u00e9\ud83d\ude00", "é😀"])");
    const auto& a = v.as_array();
    EXPECT_EQ(a[0].as_string(), "\"\\/\b\f\n\r\t");
    EXPECT_EQ(std::string_view(a[1].as_string()),
              std::string_view("\0\xC3\xA9\xF0\x9F\x98\x80", 7));
    EXPECT_EQ(a[2].as_string(), "\xC3\xA9\xF0\x9F\x98\x80");
}

std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(JsonRead, NestingIsLimitedTo127Levels) {
    EXPECT_TRUE(read(nested(127)).ok());
    auto deep = read(nested(128));
    ASSERT_FALSE(deep.ok());
    // The fault is placed at the bracket that opens level 128, before any closing bracket is read.
    EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 128");

    std::string objects;
    for (int i = 0; i < 128; ++i) objects += R"({"a":)";
    objects += "1" + std::string(128, '}');
    EXPECT_FALSE(read(objects).ok());
    // Dropping the first five characters, {"a":, and the last brace leaves 127 objects, so objects
    // have the same limit as arrays.
    EXPECT_TRUE(read(objects.substr(5, objects.size() - 6)).ok());
}

TEST(JsonRead, FaultsNameTheirPlace) {
    const struct {
        std::string_view text;
        std::string_view message;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[1,", "EOF while parsing a list at line 1 column 3"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{}\n\n  x", "trailing characters at line 3 column 3"},
        {"[1,]", "unexpected character ']' at line 1 column 4"},
        {"{\"a\":1,}", "unexpected character '}' at line 1 column 8"},
        {"[1]//", "trailing characters at line 1 column 4"},
        {"/**/[]", "unexpected character '/' at line 1 column 1"},
        {"nan", "unexpected character 'a' at line 1 column 2"},
        {"[NaN]", "unexpected character 'N' at line 1 column 2"},
        {"[Infinity]", "unexpected character 'I' at line 1 column 2"},
        {"[01]", "unexpected character '1' at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "unexpected byte order mark at line 1 column 1"},
        {std::string_view("[\0]", 3), "unexpected byte 0x00 at line 1 column 2"},
        {"[\"a\tb\"]",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        {"[\"\\x\"]", "invalid escape at line 1 column 4"},
        {"[\"\xC3\x28\"]", "invalid utf-8 in string at line 1 column 3"},
        {"[\"\xED\xA0\x80\"]", "invalid utf-8 in string at line 1 column 3"},
        {"[\"\\ud800\"]", "lone surrogate in hex escape at line 1 column 9"},
        {"[\"\\ud800\\u0041\"]", "lone surrogate in hex escape at line 1 column 11"},
        {"[\"\\udc00\"]", "lone surrogate in hex escape at line 1 column 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = read(c.text);
        ASSERT_FALSE(result.ok());
        // Columns count bytes from 1 and name the offending one, but at the end of input they give
        // the number of bytes read on that line, hence column 0 for an empty text.
        EXPECT_EQ(result.error().message, c.message);
    }
}

TEST(JsonRead, UsesTheGivenStorage) {
    // Declared before the result so that it is destroyed after it; the result's memory belongs to
    // the arena.
    boost::json::monotonic_resource arena;
    auto result = read(R"({"k":["a long string that does not fit inline",1]})", &arena);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().storage().get(), &arena);
    EXPECT_EQ(result.value().at("k").storage().get(), &arena);
}

}  // namespace
}  // namespace zarn::json
