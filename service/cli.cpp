#include "service/cli.hpp"

#include <string_view>

#include "base/utf8.hpp"

namespace zarn::service {
namespace {

constexpr std::string_view bind_value_name = "--bind <BIND>";

// The file-name part of argv[0]; the fixed name when it is missing or not UTF-8.
std::string usage_name(const std::vector<std::string>& args) {
    if (args.empty()) return program_name;
    std::string_view arg0 = args.front();
    auto slash = arg0.rfind('/');
    std::string_view name = slash == std::string_view::npos ? arg0 : arg0.substr(slash + 1);
    if (!utf8::is_valid(name)) return program_name;
    return std::string(name);
}

std::string usage_line(const std::string& name) { return "Usage: " + name + " [OPTIONS]\n"; }

std::string help_text(const std::string& name, const std::optional<std::string>& bind_env) {
    std::string text;
    text += program_description;
    text += "\n\n";
    text += usage_line(name);
    text += "\nOptions:\n";
    text += "      --bind <BIND>  Override the Unix socket path [env: ";
    text += bind_env_var;
    text += "=";
    text += bind_env.value_or("");
    text += "]\n";
    text += "  -h, --help         Print help\n";
    text += "  -V, --version      Print version\n";
    return text;
}

CliExit version_exit() {
    return CliExit{0, std::string(program_name) + " " + program_version + "\n", {}};
}

CliExit usage_error(const std::string& name, std::string_view reason) {
    CliExit exit;
    exit.status = 2;
    exit.err = "error: ";
    exit.err += reason;
    exit.err += "\n\n";
    exit.err += usage_line(name);
    exit.err += "\nFor more information, try '--help'.\n";
    return exit;
}

std::string missing_value_reason() {
    return "a value is required for '" + std::string(bind_value_name) + "' but none was supplied";
}

}  // namespace

Result<Cli, CliExit> parse_command_line(const std::vector<std::string>& args,
                                        const std::optional<std::string>& bind_env) {
    const std::string name = usage_name(args);
    Cli cli;
    bool options_ended = false;  // after "--" every argument is a positional one

    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            return usage_error(name, "unexpected argument '" + arg + "' found");
        }
        if (arg == "--help") return CliExit{0, help_text(name, bind_env), {}};
        if (arg == "--version") return version_exit();
        if (arg == "--bind" || arg.starts_with("--bind=")) {
            std::optional<std::string> value;
            if (arg.size() > 6) {
                value = arg.substr(7);
            } else if (i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-')) {
                value = args[++i];
            }
            if (!value || value->empty()) return usage_error(name, missing_value_reason());
            if (cli.bind) {
                return usage_error(name, "the argument '" + std::string(bind_value_name) +
                                             "' cannot be used multiple times");
            }
            cli.bind = std::move(value);
            continue;
        }
        if (arg[1] != '-') {
            // A cluster of short flags: the first one decides, as each ends parsing.
            for (std::size_t k = 1; k < arg.size(); ++k) {
                if (arg[k] == 'h') return CliExit{0, help_text(name, bind_env), {}};
                if (arg[k] == 'V') return version_exit();
                return usage_error(name,
                                   "unexpected argument '-" + std::string(1, arg[k]) + "' found");
            }
        }
        return usage_error(name, "unexpected argument '" + arg + "' found");
    }

    if (!cli.bind && bind_env) {
        if (bind_env->empty()) return usage_error(name, missing_value_reason());
        cli.bind = bind_env;
    }
    return cli;
}

}  // namespace zarn::service
