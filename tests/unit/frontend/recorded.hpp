#pragma once

// What a report is told, kept in order, from any thread.

#include <mutex>
#include <utility>
#include <vector>

namespace zarn::testing {

template <typename T>
class Recorded {
  public:
    void add(T item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }

    std::vector<T> all() const {
        std::lock_guard lock(mutex_);
        return items_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<T> items_;
};

}  // namespace zarn::testing
