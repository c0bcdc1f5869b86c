#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::service::logging {

enum class Level { trace, debug, info, warn, error, off };

// Environment variable holding the filter directives.
inline constexpr const char* filter_env_var = "ZARN_INDEXER_UI_LOG";
// Target of the program's own lines.
inline constexpr const char* own_target = "zarn_indexer_ui";

struct Directive {
    std::string target;  // empty: applies to every target
    Level level;
};

// Comma-separated directives, each a bare level or "target=level". Malformed
// entries are left out and described in `ignored` as the lines to print, e.g.
// "ignoring `x=loud`: invalid level `loud`".
struct Filter {
    std::vector<Directive> directives;

    static Filter parse(std::string_view spec, std::vector<std::string>* ignored);
    // The most verbose level enabled for `target`: the directive with the longest
    // target that is a prefix of it decides.
    bool enabled(Level level, std::string_view target) const;
};

// The filter in force: the variable's directives (everything at ERROR when none
// is valid) plus the fixed "zarn_indexer_ui=info".
Filter effective_filter(const char* spec, std::vector<std::string>* ignored);

// Formats one whole line: timestamp, level, target, ": ", message, newline.
std::string format_line(std::int64_t unix_micros, Level level, std::string_view target,
                        std::string_view message, bool colour);

// Reads the filter variable and NO_COLOR once; prints the "ignoring" lines on
// standard error. Called once, first thing when serving starts.
void setup();

// Writes one line to standard output when the filter lets it through. Safe from
// any thread; a line is written with one system call, so lines never interleave.
void log(Level level, std::string_view target, std::string_view message);
inline void info(std::string_view message) { log(Level::info, own_target, message); }
inline void warn(std::string_view message) { log(Level::warn, own_target, message); }

}  // namespace zarn::service::logging
