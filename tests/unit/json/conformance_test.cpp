#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "json/json.hpp"
#include "json/parsing_suite.hpp"

// The JSONTestSuite parsing cases: y_ texts must be read, n_ texts refused,
// and i_ texts (either outcome allowed) must not crash the reader.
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

}  // namespace
}  // namespace zarn::json
