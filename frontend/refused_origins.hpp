#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/origin_policy.hpp"

namespace zarn::frontend {

// Tells of the first refusal of each distinct origin, for the first `limit` origins: the
// operator of a page that is refused learns from one line what to set, and a flood of refusals,
// from however many origins, adds no more than `limit` lines. Origins differing only past their
// first `key_bytes` bytes count as one.
class RefusedOrigins {
  public:
    static constexpr std::size_t limit = 64;
    static constexpr std::size_t key_bytes = 256;

    // Told of a refusal: the headers it was judged on (valid only during the call), and whether
    // its origin is the last one told of. What it throws is dropped.
    using Report = std::function<void(const OriginHeaders& refused, bool last)>;

    explicit RefusedOrigins(Report report = {}) : report_(std::move(report)) {}

    RefusedOrigins(const RefusedOrigins&) = delete;
    RefusedOrigins& operator=(const RefusedOrigins&) = delete;

    // A request with these headers was refused. Safe from any thread; takes a lock, which no
    // request that passes ever does.
    void refused(const OriginHeaders& headers);

  private:
    Report report_;
    std::mutex mutex_;
    std::vector<std::optional<std::string>> told_;  // no Origin is one origin of its own
};

}  // namespace zarn::frontend
