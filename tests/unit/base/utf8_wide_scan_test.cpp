#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"

namespace zarn::utf8 {
namespace {

// The wide ASCII steps must neither skip a bad byte in any lane nor stop a good sequence that
// straddles the end of a step.
TEST(Utf8WideScan, FaultsAndSequencesAtEveryPositionOfLongTexts) {
    for (std::size_t length : {31u, 32u, 33u, 63u, 64u, 65u, 100u}) {
        for (std::size_t at = 0; at < length; ++at) {
            SCOPED_TRACE("length " + std::to_string(length) + ", at " + std::to_string(at));
            std::string bad(length, 'a');
            bad[at] = '\xff';
            EXPECT_EQ(validate(bad).value_or(""),
                      "invalid utf-8 sequence of 1 bytes from index " + std::to_string(at));

            if (at + 3 > length) continue;
            std::string good(length, 'a');
            good.replace(at, 3, "\xe2\x82\xac");  // U+20AC, three bytes
            EXPECT_FALSE(validate(good).has_value());

            std::string cut = good.substr(0, at + 2);  // the same sequence, cut short
            EXPECT_EQ(validate(cut).value_or(""),
                      "incomplete utf-8 byte sequence from index " + std::to_string(at));
        }
    }
}

}  // namespace
}  // namespace zarn::utf8
