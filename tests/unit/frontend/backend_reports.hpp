/*
 * Turns each callback into a stored value that tests can compare and print.
 */
#pragma once

// Records the changes a BackendState tells, from any thread.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/backend_state.hpp"
#include "recorded.hpp"

namespace zarn::testing {

struct BackendChange {
    bool up;
    std::string detail;
    bool operator==(const BackendChange&) const = default;
};

inline void PrintTo(const BackendChange& change, std::ostream* out) {
    *out << (change.up ? "up" : "down \"" + change.detail + "\"");
}

class BackendReports {
  public:
    // The returned callback captures this, so the recorder must outlive every BackendState that
    // holds it; detail is copied because a view may not outlast the call.
    frontend::BackendState::Report report() {
        return [this](bool up, std::string_view detail) {
            changes_.add({up, std::string(detail)});
        };
    }

    std::vector<BackendChange> changes() const { return changes_.all(); }

  private:
    Recorded<BackendChange> changes_;
};

}  // namespace zarn::testing
