#include "service/logging.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace zarn::service::logging {
namespace {

struct Settings {
    Filter filter;
    bool colour = true;
    bool ready = false;
};

Settings settings;  // written once by setup() before any other thread logs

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

bool valid_target(std::string_view target) {
    if (target.empty()) return false;
    for (char c : target) {
        if (c == ' ' || c == '\t' || c == '=' || c == '[' || c == ']' || c == '{' || c == '}')
            return false;
    }
    return true;
}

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

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // logging never fails visibly
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

Filter Filter::parse(std::string_view spec, std::vector<std::string>* ignored) {
    Filter filter;
    while (true) {
        auto comma = spec.find(',');
        std::string_view raw = spec.substr(0, comma);
        std::string_view entry = trim(raw);
        if (!entry.empty()) {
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
        if (target.starts_with(d.target) && (!best || d.target.size() >= best->target.size()))
            best = &d;
    }
    Level threshold = best ? best->level : Level::error;
    return level != Level::off && threshold != Level::off && level >= threshold;
}

Filter effective_filter(const char* spec, std::vector<std::string>* ignored) {
    Filter filter = Filter::parse(spec ? spec : "", ignored);
    if (filter.directives.empty()) filter.directives.push_back({{}, Level::error});
    std::erase_if(filter.directives, [](const Directive& d) { return d.target == own_target; });
    filter.directives.push_back({own_target, Level::info});
    return filter;
}

std::string format_line(std::int64_t unix_micros, Level level, std::string_view target,
                        std::string_view message, bool colour) {
    std::time_t seconds = static_cast<std::time_t>(unix_micros / 1'000'000);
    int micros = static_cast<int>(unix_micros % 1'000'000);
    if (micros < 0) {
        micros += 1'000'000;
        --seconds;
    }
    std::tm tm{};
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
    settings.colour = !(no_colour && *no_colour);
    settings.ready = true;
    for (const auto& line : ignored) write_all(STDERR_FILENO, line + "\n");
}

void log(Level level, std::string_view target, std::string_view message) {
    if (!settings.ready || !settings.filter.enabled(level, target)) return;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    write_all(STDOUT_FILENO, format_line(micros, level, target, message, settings.colour));
}

namespace {

// Length of the UTF-8 sequence starting at s[i] and its code point; 0 if invalid.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t n;
    char32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Characters shown as \u{..}: controls and the invisible formatting characters.
bool needs_unicode_escape(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD ||
           (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

// Appends `text` with the escapes of quoted_path; a double quote stays as it is unless `quotes`.
void append_escaped(std::string& out, std::string_view text, bool quotes) {
    static constexpr char hex_upper[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t n = decode_one(text, i, cp);
        if (n == 0) {
            auto byte = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += hex_upper[byte >> 4];
            out += hex_upper[byte & 0xF];
            ++i;
            continue;
        }
        switch (cp) {
            case '"':
                out += quotes ? "\\\"" : "\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (needs_unicode_escape(cp)) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
                    out += buf;
                } else {
                    out.append(text.substr(i, n));
                }
        }
        i += n;
    }
}

}  // namespace

std::string quoted_path(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 2);
    out += '"';
    append_escaped(out, path, true);
    out += '"';
    return out;
}

std::string escaped_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text, false);
    return out;
}

}  // namespace zarn::service::logging
