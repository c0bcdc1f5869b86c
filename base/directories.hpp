#pragma once

#include <string>

#include "base/error.hpp"
#include "base/result.hpp"

namespace zarn::base {

// Creates `dir` and its missing ancestors with mode 0777 less the umask. Existing directories
// are fine; an empty `dir` (the working directory) creates nothing.
Result<Unit, Error> create_directories(const std::string& dir);

// The parent of a socket path: the path minus its last component, or empty
// when there is none (a bare file name, or the root).
std::string parent_directory(const std::string& path);

}  // namespace zarn::base
