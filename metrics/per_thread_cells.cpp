#include "metrics/per_thread_cells.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

namespace zarn::metrics {

namespace {

constexpr std::size_t cache_line = 64;

// Each thread's row number, the same in every PerThreadCells; given back when the thread ends,
// for the next thread to take over the rows it wrote (a lock orders the handover).
class ThreadIndexes {
  public:
    std::size_t take() {
        std::lock_guard lock(mutex_);
        if (free_.empty()) return next_++;
        const std::size_t index = free_.back();
        free_.pop_back();
        return index;
    }
    void give_back(std::size_t index) noexcept {
        std::lock_guard lock(mutex_);
        try {
            free_.push_back(index);
        } catch (...) {
            // Lost: a later thread gets a new number instead.
        }
    }

  private:
    std::mutex mutex_;
    std::vector<std::size_t> free_;
    std::size_t next_ = 0;
};

ThreadIndexes& indexes() {
    static ThreadIndexes* all = new ThreadIndexes;  // never destroyed: threads end after exit
    return *all;
}

struct ThreadIndex {
    std::size_t value = PerThreadCells::max_rows;
    ThreadIndex() {
        try {
            value = indexes().take();
        } catch (...) {
            // No memory for the list: this thread uses the shared row.
        }
    }
    ~ThreadIndex() {
        if (value < PerThreadCells::max_rows) indexes().give_back(value);
    }
};

// The thread's number once it has one: a plain thread-local read on every add after the first,
// without the guard that a thread-local with a destructor is read through.
constexpr std::size_t unnumbered = ~std::size_t{0};
thread_local std::size_t thread_number = unnumbered;

std::size_t this_thread_index() noexcept {
    if (thread_number != unnumbered) [[likely]]
        return thread_number;
    thread_local const ThreadIndex index;
    thread_number = index.value;
    return thread_number;
}

}  // namespace

void PerThreadCells::RowDeleter::operator()(Row* row) const noexcept {
    std::free(row->cells);
    delete row;
}

PerThreadCells::RowPtr PerThreadCells::new_row() const noexcept {
    const std::size_t bytes =
        (cells_ * sizeof(std::atomic<std::uint64_t>) + cache_line - 1) / cache_line * cache_line;
    void* memory = std::aligned_alloc(cache_line, bytes == 0 ? cache_line : bytes);
    if (memory == nullptr) return nullptr;
    Row* row = new (std::nothrow) Row{static_cast<std::atomic<std::uint64_t>*>(memory)};
    if (row == nullptr) {
        std::free(memory);
        return nullptr;
    }
    for (std::size_t i = 0; i < cells_; ++i) new (&row->cells[i]) std::atomic<std::uint64_t>(0);
    return RowPtr(row);
}

PerThreadCells::PerThreadCells(std::size_t cells, std::size_t rows)
    : cells_(cells),
      row_count_(std::min(rows, max_rows)),
      rows_(new std::atomic<Row*>[row_count_]) {
    for (std::size_t i = 0; i < row_count_; ++i) rows_[i].store(nullptr, std::memory_order_relaxed);
    shared_ = new_row();
    if (!shared_) throw std::bad_alloc();
}

PerThreadCells::~PerThreadCells() {
    for (std::size_t i = 0; i < row_count_; ++i) {
        if (Row* row = rows_[i].load(std::memory_order_relaxed)) RowDeleter{}(row);
    }
}

PerThreadCells::Row& PerThreadCells::own_row() noexcept {
    const std::size_t index = this_thread_index();
    if (index >= row_count_) return *shared_;
    if (Row* row = rows_[index].load(std::memory_order_acquire)) return *row;
    return make_row(index);
}

PerThreadCells::Row& PerThreadCells::make_row(std::size_t index) noexcept {
    // Only the thread that holds `index` makes its row, so no other store races with this one.
    RowPtr row = new_row();
    if (!row) return *shared_;
    rows_[index].store(row.get(), std::memory_order_release);
    return *row.release();
}

std::uint64_t PerThreadCells::sum(std::size_t cell) const noexcept {
    std::uint64_t total = shared_->cells[cell].load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < row_count_; ++i) {
        if (const Row* row = rows_[i].load(std::memory_order_acquire))
            total += row->cells[cell].load(std::memory_order_relaxed);
    }
    return total;
}

std::vector<std::uint64_t> PerThreadCells::sums() const {
    std::vector<std::uint64_t> totals(cells_, 0);
    auto add_row = [&](const Row& row) {
        for (std::size_t c = 0; c < cells_; ++c)
            totals[c] += row.cells[c].load(std::memory_order_relaxed);
    };
    add_row(*shared_);
    for (std::size_t i = 0; i < row_count_; ++i) {
        if (const Row* row = rows_[i].load(std::memory_order_acquire)) add_row(*row);
    }
    return totals;
}

}  // namespace zarn::metrics
