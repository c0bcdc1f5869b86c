/*
 * Holds rewrite() against read() followed by write(), which serve as the reference for both the
 * resulting text and the refusals. Fixed tables cover accepted and refused texts, the nesting
 * limit and the two ways of treating the outermost object; a further test repeats passes on one
 * thread to show that no pass affects the next, and the last one runs over the conformance suite.
 * Agreement is one-sided: rewrite() may also give nothing for a text the reader accepts, so an
 * empty result alone does not mean that the text is invalid.
 */
#include "json/rewrite.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "json/json.hpp"
#include "json/parsing_suite.hpp"

// The one-pass rewrite must give exactly what reading and writing give, and give nothing for
// every text the reader refuses.
namespace zarn::json {
namespace {

namespace fs = std::filesystem;

// The reference result. A text the reader refuses is recorded as a failure and yields an empty
// string, so the caller's loop carries on with the next text.
std::string written(std::string_view text) {
    auto value = read(text);
    EXPECT_TRUE(value.ok()) << text << ": " << value.error().message;
    return value ? write(value.value()) : std::string();
}

// Filler that needs no escaping, used to move the interesting bytes to a chosen offset in a
// string.
std::string long_text(std::size_t n) { return std::string(n, 'x'); }

TEST(JsonRewrite, GivesWhatReadingAndWritingGive) {
    // Forty bytes cover two 16-byte steps and half of a third, so an escape after them is met in
    // the middle of a step.
    const std::string plain = long_text(40);
    // Only inputs are listed; the expected text is computed by written(). Among the integers,
    // 18446744073709551615 and -9223372036854775808 are the ends of the unsigned and signed 64-bit
    // ranges, and the entry after them starts one past each end, where digits are no longer kept
    // as they are.
    const std::vector<std::string> texts = {
        // Already in written form: copied through.
        R"({"a":[1,-2,true,false,null,"s"],"b":{"c":{}}})",
        "[]",
        "{}",
        R"("")",
        "0",
        // White space everywhere it may stand.
        " \t\r\n{ \"b\" : [ 1 , 2 ] , \"a\" : { } } \n",
        // Members out of order, at every depth, and names that share a first byte.
        R"({"b":1,"a":{"z":[{"y":1,"x":2}],"y":0},"":2})",
        R"({"title":1,"tags":2,"t":3,"ta":4})",
        // Repeated names: the last one counts, wherever it stands.
        R"({"a":1,"b":2,"a":{"c":3}})",
        R"({"a":1,"a":2,"a":3})",
        R"([{"k":1,"k":[{"x":1,"x":2}]}])",
        // Names decoded before they are compared: these two are one name.
        R"({"a":1,"\u0061":2})",
        R"({"\u00e9":1,"e":2,"\n":3})",
        // Escapes decoded and written again.
        R"(["\"\\\/\b\f\n\r\t","\u0000\u001f\u007f","\u00e9\u20ac\ud83d\ude00","\uD83D\uDE00"])",
        "[\"" + plain + "\\n" + plain + "\\u0041\"]",
        "[\"" + plain + "\\/\",\"" + plain + "\"]",
        // Multi-byte characters as they are, at and across 16-byte steps.
        "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"]",
        "[\"" + long_text(15) + "\xC3\xA9" + long_text(30) + "\xE2\x82\xAC\"]",
        "{\"" + long_text(14) + "\xF0\x9F\x98\x80\":\"\xEF\xBF\xBF\"}",
        // Numbers: integers keep their digits, the rest are converted and written again.
        "[0,7,-1,18446744073709551615,-9223372036854775808]",
        "[18446744073709551616,-9223372036854775809,123456789012345678901234567890]",
        "[-0,-0.0,0.0,1.0,1.50,1e5,1E+2,1e-2,2.5e-7,1e16,1e15,123.456e1]",
        "[1e-400,-1e-400,5e-324,1.7976931348623157e308,0.1,1e-000000001]",
        "[0e2147483648,-0E+99999999999999999999,1e-2147483648,1e0000000001,-1.5e-99999999999]",
        R"({"n":-0,"m":1E0})",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto result = rewrite(text);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->text, written(text));
    }
}

TEST(JsonRewrite, GivesNothingForWhatTheReaderRefuses) {
    // The raw bytes are different kinds of broken UTF-8: C0 80 is an overlong form, ED A0 80
    // encodes a surrogate, F4 90 80 80 lies past U+10FFFF, and E2 82 is cut short. The text with a
    // NUL passes its length, 3, because a plain literal would end at that byte. The 128 brackets
    // are one level more than the reader takes.
    const std::vector<std::string> texts = {
        "",
        "   ",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{\"a\":}",
        "{1:2}",
        "[1 2]",
        "[1] x",
        "[1]]",
        "{]",
        "[",
        "{\"a\":1",
        "\"abc",
        "tru",
        "nul",
        "truex",
        "01",
        "-",
        "1.",
        ".5",
        "1e",
        "1e+",
        "+1",
        "0x1",
        "NaN",
        "1e400",
        "[-1e400]",
        "[1e2147483648]",
        "0.0001E+99999999999999999999",
        "[\"a\tb\"]",
        "[\"\\x\"]",
        "[\"\\u12\"]",
        "[\"\\u12G4\"]",
        "[\"\\ud800\"]",
        "[\"\\ud800\\u0041\"]",
        "[\"\\ud800x\"]",
        "[\"\\udc00\"]",
        "[\"\xC3\x28\"]",
        "[\"\xC0\x80\"]",
        "[\"\xED\xA0\x80\"]",
        "[\"\xF4\x90\x80\x80\"]",
        "[\"\xE2\x82\"]",
        "[\"\xFF\"]",
        "[\"" + long_text(20) + "\x80\"]",
        "\xEF\xBB\xBF{}",
        "[\xC3\xA9]",
        std::string("[\0]", 3),
        std::string(128, '[') + std::string(128, ']'),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        // Confirms first that the text belongs in this list; one the reader accepted would end the
        // test here.
        ASSERT_FALSE(read(text).ok());
        EXPECT_FALSE(rewrite(text).has_value());
    }
}

// The limits differ by one level: the reader takes 127 nested arrays and refuses 128, while the
// rewrite already gives up at 127. The check at 126 pins the deepest nesting it handles itself.
TEST(JsonRewrite, LeavesTheRareTextsToTheReader) {
    // The reader takes these; the rewrite leaves them to it rather than judge them itself.
    const std::vector<std::string> texts = {
        std::string(127, '[') + std::string(127, ']'),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_TRUE(read(text).ok());
        EXPECT_FALSE(rewrite(text).has_value());
    }
    EXPECT_TRUE(rewrite(std::string(126, '[') + std::string(126, ']')).has_value());
}

TEST(JsonRewrite, TellsTheOutermostMembers) {
    const struct {
        std::string_view text;
        // `ordered` sorts the outermost members and keeps the last of a repeated name;
        // `members_only` writes them in the order they came, repeats included. Nested objects are
        // sorted either way: {"y":1,"x":2} becomes {"x":2,"y":1} in both.
        Outermost outermost;
        std::string_view rewritten;
        // In both modes the list is sorted by name and holds the last value for each: three
        // spellings of "id" with the values 1, 2 and 3 leave one entry, "3". It is empty when the
        // outermost value is an array.
        std::vector<std::pair<std::string, std::string>> members;
        // Tells of the outermost names only, compared after decoding. In {"a":{"a":1,"a":2}} the
        // repeat is inside, so this stays false.
        bool repeated;
    } cases[] = {
        {R"({"b":[2, 1],"a":{"y":1,"x":2}})",
         Outermost::ordered,
         R"({"a":{"x":2,"y":1},"b":[2,1]})",
         {{"a", R"({"x":2,"y":1})"}, {"b", "[2,1]"}},
         false},
        {R"({"b":[2, 1],"a":{"y":1,"x":2}})",
         Outermost::members_only,
         R"({"b":[2,1],"a":{"x":2,"y":1}})",
         {{"a", R"({"x":2,"y":1})"}, {"b", "[2,1]"}},
         false},
        {R"({"id":1,"m":"x","id":2, "\u0069d":3})",
         Outermost::ordered,
         R"({"id":3,"m":"x"})",
         {{"id", "3"}, {"m", R"("x")"}},
         true},
        {R"({"id":1,"m":"x","id":2, "\u0069d":3})",
         Outermost::members_only,
         R"({"id":1,"m":"x","id":2,"id":3})",
         {{"id", "3"}, {"m", R"("x")"}},
         true},
        {R"({"a":{"a":1,"a":2}})",
         Outermost::ordered,
         R"({"a":{"a":2}})",
         {{"a", R"({"a":2})"}},
         false},
        {"[{\"a\":1}]", Outermost::ordered, "[{\"a\":1}]", {}, false},
        {"{}", Outermost::members_only, "{}", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = rewrite(c.text, c.outermost);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->text, c.rewritten);
        std::vector<std::pair<std::string, std::string>> members;
        for (const auto& m : result->members) {
            // A member is resolved through the result it came from, so `result` has to be alive
            // here; the copies are what gets compared.
            members.emplace_back(result->name(m), result->value(m));
        }
        EXPECT_EQ(members, c.members);
        EXPECT_EQ(result->repeated_name, c.repeated);
    }
}

// Everything a rewrite tells, to compare one pass with another.
struct Outcome {
    // False with all else empty means that the rewrite gave nothing, so two refusals compare
    // equal.
    bool given = false;
    std::string text;
    std::vector<std::pair<std::string, std::string>> members;
    bool repeated = false;
    bool operator==(const Outcome&) const = default;
};

Outcome outcome_of(std::string_view text, Outermost outermost) {
    Outcome outcome;
    auto result = rewrite(text, outermost);
    if (!result) return outcome;
    outcome = {true, result->text, {}, result->repeated_name};
    for (const auto& m : result->members) {
        outcome.members.emplace_back(result->name(m), result->value(m));
    }
    return outcome;
}

TEST(JsonRewrite, GivesTheSameAfterAnyEarlierPass) {
    // What a pass leaves behind for the next one on its thread: storage grown past what is kept,
    // a pass given up midway (open objects, decoded names), names decoded and repeated.
    std::string large = "{";
    // The numbers run down from 4999 so that the names need sorting, each name holds an escape so
    // that it must be decoded, and each value has "b" before "a" so that the inner objects are
    // reordered too.
    for (int i = 0; i < 5000; ++i) {
        large += "\"k\\u00e9" + std::to_string(4999 - i) + "\":{\"b\":1,\"a\":\"" + long_text(20) +
                 "\\n\"},";
    }
    // Closes the list without a trailing comma and brings the outermost members to 5001.
    large += "\"k\":0}";
    const std::vector<std::string> texts = {
        large,
        R"({"jsonrpc":"2.0","method":"server.ping","params":{},"id":1})",
        R"({"z":{"\u0079":1,"x":{"w\n":[1,{"v":2,"u":3)",
        R"({"\u0069d":1,"m":{"b":1,"a":2},"id":2,"i\u0064":3})",
        R"({"jsonrpc":"2.0","id":1,"result":{"status":"ok","version":"0.1.3"}})",
        large.substr(0, large.size() / 2),
        R"({"b":{"d":1,"c":2},"a":1,"b":0.50})",
    };
    // Each pass on a thread of its own is the fresh one.
    std::vector<Outcome> fresh;
    for (const auto& text : texts) {
        for (const auto outermost : {Outermost::ordered, Outermost::members_only}) {
            // Joined before the next one starts, so push_back needs no lock and the outcomes stay
            // in loop order: text t has `ordered` at 2t and `members_only` at 2t + 1.
            std::thread([&] { fresh.push_back(outcome_of(text, outermost)); }).join();
        }
    }
    // All of these passes share the test's own thread. The second round lets the large text follow
    // the small and the abandoned ones, which the first round does not.
    for (int round = 0; round < 2; ++round) {
        std::size_t i = 0;
        for (const auto& text : texts) {
            for (const auto outermost : {Outermost::ordered, Outermost::members_only}) {
                SCOPED_TRACE(text.substr(0, 80));
                // i advances in the same nested order in which `fresh` was filled, so the two
                // loops must be changed together.
                EXPECT_EQ(outcome_of(text, outermost), fresh[i++]);
            }
        }
    }
    // Makes sure that the comparison above was not merely between refusals: index 0 is the large
    // text, 4 the one cut off with objects still open, and 6 the one whose "id" is repeated
    // through escapes, each in `ordered` mode.
    EXPECT_TRUE(fresh[0].given && fresh[0].repeated == false && fresh[0].members.size() == 5001);
    EXPECT_FALSE(fresh[4].given);
    EXPECT_TRUE(fresh[6].given && fresh[6].repeated);
}

TEST(JsonRewrite, AgreesWithTheReaderOnTheParsingSuite) {
    const fs::path& suite_dir = testing::parsing_suite_dir;
    if (!fs::is_directory(suite_dir)) {
        GTEST_SKIP() << "conformance suite not found at " << suite_dir;
    }
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(suite_dir)) {
        if (entry.path().extension() != ".json") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string text = testing::file_text(entry.path());
        auto value = read(text);
        auto result = rewrite(text);
        // A refused text must give nothing. For an accepted one, giving nothing is allowed, but
        // any text given must match the writer's.
        if (!value) {
            EXPECT_FALSE(result.has_value());
        } else if (result) {
            EXPECT_EQ(result->text, write(value.value()));
        }
        ++checked;
    }
    // Keeps an almost empty suite directory from passing unnoticed.
    EXPECT_GT(checked, 300);
}

}  // namespace
}  // namespace zarn::json
