#include "frontend/backend_state.hpp"

namespace zarn::frontend {

void BackendState::change(Phase from, Phase passing, Phase to, bool up, std::string_view detail) {
    // Most calls change nothing: a plain load keeps them off the shared cache line.
    if (phase_.load(std::memory_order_relaxed) != from) return;
    Phase expected = from;
    if (!phase_.compare_exchange_strong(expected, passing, std::memory_order_acquire,
                                        std::memory_order_relaxed))
        return;
    transitions_.fetch_add(1, std::memory_order_relaxed);
    if (report_) {
        try {
            report_(up, detail);
        } catch (...) {
            // A lost line must not fail the call that made the change; the change stands.
        }
    }
    phase_.store(to, std::memory_order_release);
}

}  // namespace zarn::frontend
