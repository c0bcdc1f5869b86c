#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "json/json.hpp"
#include "json/parsing_suite.hpp"
#include "json/rewrite.hpp"

// The JSONTestSuite parsing cases: y_ texts must be read, n_ texts refused,
// and i_ texts (either outcome allowed) must not crash the reader. Then the
// numbers the suite leaves out.
namespace zarn::json {
namespace {

namespace fs = std::filesystem;

using testing::file_text;
using testing::parsing_suite_dir;

TEST(JsonConformance, ParsingSuite) {
    if (!fs::is_directory(parsing_suite_dir)) {
        GTEST_SKIP() << "conformance suite not found at " << parsing_suite_dir;
    }
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(parsing_suite_dir)) {
        std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".json") continue;
        SCOPED_TRACE(name);
        std::string text = file_text(entry.path());
        auto result = read(text);
        if (name.starts_with("y_")) {
            EXPECT_TRUE(result.ok()) << result.error().message;
            // What the writer makes of it reads back to the same text.
            if (result.ok()) {
                std::string once = write(result.value());
                auto again = read(once);
                ASSERT_TRUE(again.ok()) << once << ": " << again.error().message;
                EXPECT_EQ(write(again.value()), once);
            }
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(result.ok());
            if (!result.ok()) {
                EXPECT_NE(result.error().message.find(" at line "), std::string::npos);
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 300);
}

// An exponent of any length is read, however far past a 32-bit count it goes: a zero is zero,
// a value too small for a double is a zero of its sign, and only one too large is refused. The
// one-pass rewrite agrees. Faults after such a number keep their place.
TEST(JsonConformance, ExponentsOfAnyLength) {
    const struct {
        std::string_view text;
        std::string_view outcome;  // the written value, or the refusal
    } cases[] = {
        {"0e2147483648", "0.0"},
        {"-0e2147483648", "-0.0"},
        {"1e-2147483648", "0.0"},
        {"0E+99999999999999999999", "0.0"},
        {"1e-99999999999999999999", "0.0"},
        {"123.456e-2147483649", "0.0"},
        {"-123.456e-2147483649", "-0.0"},
        {"-0.000E-2147483647", "-0.0"},
        {"1.25e-2147483647", "0.0"},
        {"1e0000000000000000000000000000001", "10.0"},
        {"[0e2147483648, {\"1e2147483648\":1e-2147483648}, \"\\\"2e99999999999\"] ",
         "[0.0,{\"1e2147483648\":0.0},\"\\\"2e99999999999\"]"},
        {"1e2147483648", "number out of range at line 1 column 12"},
        {"[-1e2147483648,1]", "number out of range at line 1 column 15"},
        {"0.0001e2147483648", "number out of range at line 1 column 17"},
        {"[0e2147483648,]", "unexpected character ']' at line 1 column 15"},
        {"{\"a\":1e-99999999999}\n x", "trailing characters at line 2 column 2"},
        {"[1e-99999999999 1]", "unexpected character '1' at line 1 column 17"},
        {"[1e-99999999999", "EOF while parsing a list at line 1 column 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = read(c.text);
        EXPECT_EQ(result ? write(result.value()) : result.error().message, c.outcome);
        auto rewritten = rewrite(c.text);
        EXPECT_EQ(rewritten.has_value(), result.ok());
        if (result && rewritten) {
            EXPECT_EQ(rewritten->text, c.outcome);
        }
    }
}

}  // namespace
}  // namespace zarn::json
