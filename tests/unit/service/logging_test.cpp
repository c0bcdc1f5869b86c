/*
 * Covers the log line format and the filter that decides which levels are enabled for a target.
 * format_line renders a UTC time with microseconds, the level, the target and the message, with or
 * without terminal colours. effective_filter parses a comma-separated list of levels and
 * target=level pairs, and reports entries it cannot use through a list instead of failing.
 */
#include "service/logging.hpp"

#include <gtest/gtest.h>

namespace zarn::service::logging {
namespace {

// 2026-12-15T09:05:23.004211Z
constexpr std::int64_t sample_time = 1797325523LL * 1'000'000 + 4211;

// Levels are right-aligned to five characters, so INFO and WARN follow two spaces and TRACE one,
// and the targets line up.
TEST(LogLine, PlainFormat) {
    EXPECT_EQ(format_line(sample_time, Level::info, "zarn_indexer_ui", "Server stopped", false),
              "2026-12-15T09:05:23.004211Z  INFO zarn_indexer_ui: Server stopped\n");
    EXPECT_EQ(format_line(sample_time, Level::warn, "t", "m", false),
              "2026-12-15T09:05:23.004211Z  WARN t: m\n");
    EXPECT_EQ(format_line(sample_time, Level::trace, "t", "m", false),
              "2026-12-15T09:05:23.004211Z TRACE t: m\n");
}

TEST(LogLine, ColouredFormat) {
    // The padding of the level lies inside its colour codes, and the target and its colon are
    // dimmed separately.
    EXPECT_EQ(format_line(sample_time, Level::info, "zarn_indexer_ui", "Server stopped", true),
              "\x1b[2m2026-12-15T09:05:23.004211Z\x1b[0m \x1b[32m INFO\x1b[0m "
              "\x1b[2mzarn_indexer_ui\x1b[0m\x1b[2m:\x1b[0m Server stopped\n");
    struct Case {
        Level level;
        const char* styled;
    } cases[] = {
        {Level::trace, "\x1b[35mTRACE\x1b[0m"},
        {Level::debug, "\x1b[34mDEBUG\x1b[0m"},
        {Level::warn, "\x1b[33m WARN\x1b[0m"},
        {Level::error, "\x1b[31mERROR\x1b[0m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.styled);
        EXPECT_NE(format_line(sample_time, c.level, "t", "m", true).find(c.styled),
                  std::string::npos);
    }
}

// The target zarn_indexer_ui and those below it stay at info under both "=off" and "=trace": the
// first does not silence them, the second does not open debug. For other targets the most specific
// prefix wins, so hyper::client::pool takes trace from hyper::client and hyper::server takes warn
// from hyper. With no spec, other targets log errors but not warnings.
TEST(LogFilter, Directives) {
    struct Case {
        const char* spec;
        Level level;
        const char* target;
        bool enabled;
        // Number of entries reported as unusable; the usable ones still apply, so "x=loud,info"
        // counts one and enables info.
        std::size_t ignored;
    } cases[] = {
        {nullptr, Level::error, "other", true, 0},
        {nullptr, Level::warn, "other", false, 0},
        {nullptr, Level::info, "zarn_indexer_ui", true, 0},
        {"debug", Level::debug, "other", true, 0},
        {"debug", Level::trace, "other", false, 0},
        {"debug", Level::info, "zarn_indexer_ui", true, 0},
        {"zarn_indexer_ui=off", Level::info, "zarn_indexer_ui", true, 0},
        {"zarn_indexer_ui=off", Level::info, "zarn_indexer_ui::inner", true, 0},
        {"zarn_indexer_ui=off", Level::debug, "zarn_indexer_ui::inner", false, 0},
        {"zarn_indexer_ui=trace", Level::debug, "zarn_indexer_ui", false, 0},
        {"hyper=warn,hyper::client=trace", Level::trace, "hyper::client::pool", true, 0},
        {"hyper=warn,hyper::client=trace", Level::info, "hyper::server", false, 0},
        {"hyper=warn,hyper::client=trace", Level::warn, "hyper::server", true, 0},
        {"x=loud,info", Level::info, "other", true, 1},
        {"x=loud,,=info, ,noise", Level::error, "other", true, 3},
        {"INFO", Level::info, "other", true, 0},
        {"off", Level::error, "other", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec ? c.spec : "<unset>");
        SCOPED_TRACE(c.target);
        std::vector<std::string> ignored;
        Filter filter = effective_filter(c.spec, &ignored);
        EXPECT_EQ(filter.enabled(c.level, c.target), c.enabled);
        EXPECT_EQ(ignored.size(), c.ignored);
    }
}

TEST(LogFilter, IgnoredEntriesAreNamed) {
    std::vector<std::string> ignored;
    effective_filter("x=loud,debug", &ignored);
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(ignored[0], "ignoring `x=loud`: invalid level `loud`");
}

}  // namespace
}  // namespace zarn::service::logging
