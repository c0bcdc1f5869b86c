#pragma once

#include <unistd.h>

#include <exception>
#include <string>
#include <string_view>

#include "base/write_all.hpp"

namespace zarn::base {

// Completion handler for detached tasks: a task that fails reports on standard
// error and ends only itself.
struct ReportFailure {
    std::string_view task;

    void operator()(std::exception_ptr failure) const {
        if (!failure) return;
        std::string line = "task '" + std::string(task) + "' failed: ";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            line += e.what();
        } catch (...) {
            line += "unknown error";
        }
        line += '\n';
        write_all(STDERR_FILENO, line);
    }
};

}  // namespace zarn::base
