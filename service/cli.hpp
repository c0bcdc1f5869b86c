#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace zarn::service {

inline constexpr const char* program_name = "zarn_indexer_ui";
inline constexpr const char* program_version = ZARN_VERSION;
inline constexpr const char* program_description = "Zarn Indexer admin UI and RPC proxy";
inline constexpr const char* bind_env_var = "ZARN_INDEXER_UI_BIND";

// The parsed command line.
struct Cli {
    std::optional<std::string> bind;  // UI socket path, bytes as given
};

// What the process prints and its exit status when parsing ends it: help and
// version (status 0, standard output) or a usage error (status 2, standard error).
struct CliExit {
    int status = 0;
    std::string out;
    std::string err;
};

// `args` are the process arguments, the first being the program's own path;
// `bind_env` is the value of ZARN_INDEXER_UI_BIND, or nothing when unset.
Result<Cli, CliExit> parse_command_line(const std::vector<std::string>& args,
                                        const std::optional<std::string>& bind_env);

}  // namespace zarn::service
