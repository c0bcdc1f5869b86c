#pragma once

#include <string>

namespace zarn::base {

// A failure that describes itself, as start-up and accepting report it on the "Error: " line.
struct Error {
    std::string description;
};

}  // namespace zarn::base
