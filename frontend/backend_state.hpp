#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

namespace zarn::frontend {

// Whether the backend answered the latest calls. Every call reports its outcome; a change is
// told once, by the one call that makes it, however many calls end at the same moment.
// Starts as up, so that a backend that is down from the start is told of at the first call.
class BackendState {
  public:
    // Told of each change: `up`, and when down, the failure's text (empty when up). What it
    // throws is dropped.
    using Report = std::function<void(bool up, std::string_view detail)>;

    explicit BackendState(Report report = {}) : report_(std::move(report)) {}

    BackendState(const BackendState&) = delete;
    BackendState& operator=(const BackendState&) = delete;

    // The backend answered: with a result or with a JSON-RPC error.
    void answered() { change(Phase::down, Phase::going_up, Phase::up, true, {}); }
    // The backend could not be used; `detail` says why.
    void failed(std::string_view detail) {
        change(Phase::up, Phase::going_down, Phase::down, false, detail);
    }

    // Whether the latest change counted was to up (or none was).
    bool up() const {
        const Phase phase = phase_.load(std::memory_order_relaxed);
        return phase == Phase::up || phase == Phase::going_up;
    }
    // How many changes were counted, either way.
    std::uint64_t transitions() const { return transitions_.load(std::memory_order_relaxed); }

  private:
    // A change passes through its own phase while it is told, so that the next change waits
    // for it: the reports come in the order of the changes. An outcome that arrives meanwhile
    // is not counted, and the next one is.
    enum class Phase : unsigned char { up, going_down, down, going_up };

    void change(Phase from, Phase passing, Phase to, bool up, std::string_view detail);

    std::atomic<Phase> phase_{Phase::up};
    std::atomic<std::uint64_t> transitions_{0};
    Report report_;
};

}  // namespace zarn::frontend
