#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <string_view>

#include "base/write_all.hpp"

namespace zarn::base {

// Completion handler for detached tasks: a task that fails reports on standard
// error and ends only itself. Allocates nothing, since the failure reported is
// often that memory ran out.
struct ReportFailure {
    std::string_view task;

    void operator()(std::exception_ptr failure) const noexcept {
        if (!failure) return;
        const char* reason = "unknown error";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
        }
        std::array<char, 512> line;
        std::size_t used = 0;
        auto append = [&](std::string_view part) {
            const std::size_t n = std::min(part.size(), line.size() - 1 - used);
            std::memcpy(line.data() + used, part.data(), n);
            used += n;
        };
        append("task '");
        append(task);
        append("' failed: ");
        append(reason);
        line[used++] = '\n';
        write_all(STDERR_FILENO, std::string_view(line.data(), used));
    }
};

}  // namespace zarn::base
