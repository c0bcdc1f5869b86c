/*
 * Pins down the text backend_change_message builds when a backend goes down or comes back. The
 * path is put in double quotes with its own quotes escaped, while the detail stands bare, keeps
 * its quotes and has backslashes, control characters and non-UTF-8 bytes escaped, so the message
 * stays on one line. A detail longer than backend_detail_limit is cut and the number of dropped
 * bytes appended.
 */
#include "service/backend_log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarn::service {
namespace {

TEST(BackendChangeMessage, QuotesThePathAndKeepsTheDetailOnOneLine) {
    const std::string path = "/home/ann/zarn/var/sockets/zarn_indexer_server.sock";
    const std::string at = "at \"" + path + "\"";
    // One byte below the limit, then a two-byte character and four letters: limit + 5 bytes. A cut
    // at the limit would split the character, so it falls before it and 2 + 4 = 6 bytes are
    // reported as dropped.
    const std::string long_detail = std::string(backend_detail_limit - 1, 'a') + "\xc3\xa9tail";
    const struct {
        const char* label;
        std::string path;
        bool up;
        std::string detail;
        std::string message;
    } cases[] = {
        {"up", path, true, "", "Backend available again " + at},
        {"down", path, false,
         "Failed to connect to " + path + ": No such file or directory (os error 2)",
         "Backend unavailable " + at + ": Failed to connect to " + path +
             ": No such file or directory (os error 2)"},
        {"line breaks and controls escaped, quotes kept", path, false,
         "HTTP 500 from /rpc: {\"a\":\"b\"}\nX-Injected: \x1b[31m\\",
         "Backend unavailable " + at +
             ": HTTP 500 from /rpc: {\"a\":\"b\"}\\nX-Injected: \\u{1b}[31m\\\\"},
        {"bytes that are not UTF-8", path, false, "bad \xff",
         "Backend unavailable " + at + ": bad \\xFF"},
        {"a path quoted as in the listening line", "/tmp/a\"b\n\xfe.sock", true, "",
         "Backend available again at \"/tmp/a\\\"b\\n\\xFE.sock\""},
        {"long detail cut before a UTF-8 sequence", path, false, long_detail,
         "Backend unavailable " + at + ": " + std::string(backend_detail_limit - 1, 'a') +
             "... (6 more bytes)"},
        {"detail at the limit kept whole", path, false, std::string(backend_detail_limit, 'b'),
         "Backend unavailable " + at + ": " + std::string(backend_detail_limit, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(backend_change_message(c.path, c.up, c.detail), c.message);
    }
}

}  // namespace
}  // namespace zarn::service
