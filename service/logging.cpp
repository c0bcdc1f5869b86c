/*
 * Filters log lines by level and target and writes the ones let through to standard output.
 * setup() parses the environment's directives into one process-wide settings object, which log()
 * then reads without a lock, so setup() has to finish before other threads log. For each line
 * log() asks the filter first and takes the time and formats the text only if the line passes.
 */
#include "service/logging.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/write_all.hpp"

namespace zarn::service::logging {
namespace {

struct Settings {
    Filter filter;
    bool colour = true;
    // Until setup() sets this, log() drops every line, whatever its level.
    bool ready = false;
};

Settings settings;  // written once by setup() before any other thread logs

// Ignores ASCII case by lowering `text` alone, so the words compared with must be lower case:
// "WARN" and "Warn" both give warn. Surrounding blanks are not accepted; callers trim first.
std::optional<Level> parse_level(std::string_view text) {
    auto eq = [&](std::string_view word) {
        if (text.size() != word.size()) return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[i]) return false;
        }
        return true;
    };
    if (eq("trace")) return Level::trace;
    if (eq("debug")) return Level::debug;
    if (eq("info")) return Level::info;
    if (eq("warn")) return Level::warn;
    if (eq("error")) return Level::error;
    if (eq("off")) return Level::off;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Refuses an empty target, which would otherwise match everything like a bare level, and blanks,
// '=', brackets and braces anywhere in the name.
bool valid_target(std::string_view target) {
    if (target.empty()) return false;
    for (char c : target) {
        if (c == ' ' || c == '\t' || c == '=' || c == '[' || c == ']' || c == '{' || c == '}')
            return false;
    }
    return true;
}

// Names are padded on the left to five characters, so the targets after them line up.
const char* level_text(Level level) {
    switch (level) {
        case Level::trace:
            return "TRACE";
        case Level::debug:
            return "DEBUG";
        case Level::info:
            return " INFO";
        case Level::warn:
            return " WARN";
        case Level::error:
            return "ERROR";
        case Level::off:
            break;
    }
    return "  OFF";
}

const char* level_colour(Level level) {
    switch (level) {
        case Level::trace:
            return "\x1b[35m";
        case Level::debug:
            return "\x1b[34m";
        case Level::info:
            return "\x1b[32m";
        case Level::warn:
            return "\x1b[33m";
        default:
            return "\x1b[31m";
    }
}

}  // namespace

// Splits on commas and keeps the good entries in their order, which matters because enabled() lets
// the later of two equal targets win. Blank entries are skipped without a message, so
// "info,,x=debug," gives two directives. A null `ignored` drops the messages.
Filter Filter::parse(std::string_view spec, std::vector<std::string>* ignored) {
    Filter filter;
    while (true) {
        auto comma = spec.find(',');
        std::string_view raw = spec.substr(0, comma);
        std::string_view entry = trim(raw);
        if (!entry.empty()) {
            // The first '=' splits the entry: "a=b=info" has target "a" and the invalid level
            // "b=info".
            auto eq = entry.find('=');
            std::string reason;
            if (eq == std::string_view::npos) {
                if (auto level = parse_level(entry)) {
                    filter.directives.push_back({{}, *level});
                } else {
                    reason = "invalid level `" + std::string(entry) + "`";
                }
            } else {
                std::string_view target = trim(entry.substr(0, eq));
                std::string_view level_part = trim(entry.substr(eq + 1));
                auto level = parse_level(level_part);
                // The target is checked first, so an entry wrong on both sides is reported for its
                // target.
                if (!valid_target(target)) {
                    reason = "invalid target `" + std::string(target) + "`";
                } else if (!level) {
                    reason = "invalid level `" + std::string(level_part) + "`";
                } else {
                    filter.directives.push_back({std::string(target), *level});
                }
            }
            if (!reason.empty() && ignored) {
                ignored->push_back("ignoring `" + std::string(entry) + "`: " + reason);
            }
        }
        if (comma == std::string_view::npos) break;
        spec.remove_prefix(comma + 1);
    }
    return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives) {
        // ">=" lets a later directive replace an equally long one: after "x=warn,x=debug", "x"
        // logs at debug. An empty target is a prefix of everything but loses to any longer match.
        if (target.starts_with(d.target) && (!best || d.target.size() >= best->target.size()))
            best = &d;
    }
    // With no matching directive, errors still pass.
    Level threshold = best ? best->level : Level::error;
    // Levels rise in severity, so a threshold of warn passes warn and error. Off is the highest
    // value and needs its own tests: it silences a target as a threshold and is never logged as a
    // level.
    return level != Level::off && threshold != Level::off && level >= threshold;
}

Filter effective_filter(const char* spec, std::vector<std::string>* ignored) {
    Filter filter = Filter::parse(spec ? spec : "", ignored);
    // Must come before the fixed directive is added, or the list would never be empty here.
    if (filter.directives.empty()) filter.directives.push_back({{}, Level::error});
    // Any setting for the program's own target is removed, so "zarn_indexer_ui=off" has no effect
    // and its lines stay at info.
    std::erase_if(filter.directives, [](const Directive& d) { return d.target == own_target; });
    filter.directives.push_back({own_target, Level::info});
    return filter;
}

std::string format_line(std::int64_t unix_micros, Level level, std::string_view target,
                        std::string_view message, bool colour) {
    std::time_t seconds = static_cast<std::time_t>(unix_micros / 1'000'000);
    int micros = static_cast<int>(unix_micros % 1'000'000);
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For -1
    // the seconds are 0 and the micros -1; borrowing a second gives -1 and 999999, printed as
    // 1969-12-31T23:59:59.999999Z.
    if (micros < 0) {
        micros += 1'000'000;
        --seconds;
    }
    std::tm tm{};
    // Fills a local buffer, where gmtime() would share a static one between logging threads.
    gmtime_r(&seconds, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);

    std::string line;
    line.reserve(64 + target.size() + message.size());
    if (colour) {
        line += "\x1b[2m";
        line += stamp;
        line += "\x1b[0m ";
        line += level_colour(level);
        line += level_text(level);
        line += "\x1b[0m \x1b[2m";
        line += target;
        line += "\x1b[0m\x1b[2m:\x1b[0m ";
    } else {
        line += stamp;
        line += ' ';
        line += level_text(level);
        line += ' ';
        line += target;
        line += ": ";
    }
    line += message;
    line += '\n';
    return line;
}

void setup() {
    std::vector<std::string> ignored;
    settings.filter = effective_filter(std::getenv(filter_env_var), &ignored);
    const char* no_colour = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as unset and keeps the colours.
    settings.colour = !(no_colour && *no_colour);
    settings.ready = true;
    for (const auto& line : ignored) base::write_all(STDERR_FILENO, line + "\n");
}

void log(Level level, std::string_view target, std::string_view message) {
    if (!settings.ready || !settings.filter.enabled(level, target)) return;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    // The newline is already in the string, so the whole line goes out in one call.
    base::write_all(STDOUT_FILENO, format_line(micros, level, target, message, settings.colour));
}

}  // namespace zarn::service::logging
