/*
 * The callback from report() is handed to a BackendState; each call of it appends the up flag and
 * a copy of the text under the mutex, and changes() returns a copy of the list so far.
 */
#pragma once

// Records the changes a BackendState tells, from any thread.

#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/backend_state.hpp"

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
    // The callback keeps a bare pointer to this object, so the object must outlive each state it
    // is given to.
    frontend::BackendState::Report report() {
        return [this](bool up, std::string_view detail) {
            std::lock_guard lock(mutex_);
            changes_.push_back({up, std::string(detail)});
        };
    }

    std::vector<BackendChange> changes() const {
        std::lock_guard lock(mutex_);
        return changes_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<BackendChange> changes_;
};

}  // namespace zarn::testing
