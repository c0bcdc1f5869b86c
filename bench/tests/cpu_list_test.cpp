/*
 * Checks parse_cpu_list() against a table of single numbers, ranges and mixed lists, where an
 * empty result stands for malformed text as well as for empty text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/loadgen/startup_probe.hpp"

namespace zarn::bench {
namespace {

TEST(CpuList, ReadsTasksetLists) {
    struct {
        const char* text;
        std::vector<int> cpus;
    } cases[] = {
        {"8", {8}},
        {"8-11", {8, 9, 10, 11}},
        {"0-1,12,14-14", {0, 1, 12, 14}},
        {"", {}},
        {"x", {}},
        {"3-1", {}},
        {"1-", {}},
        {"1,,2", {}},
        {"2a", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_cpu_list(c.text), c.cpus);
    }
}

}  // namespace
}  // namespace zarn::bench
