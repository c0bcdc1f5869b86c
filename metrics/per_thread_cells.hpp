#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zarn::metrics {

// Counts that every worker adds to on every request, without sharing a cache line: each thread
// adds to a row of cells of its own, which it alone writes (a plain load and store, no locked
// instruction), and a scrape sums the rows. A thread's row is made at its first add and kept as
// long as the cells, so nothing it counted is lost when it ends; a later thread may take it over.
// Threads beyond `rows` at once (max_rows unless told) share one more row, through atomic adds.
//
// A cell wraps modulo 2^64, so a gauge adds `-1` as well (see `add_signed`) and its sum, read as
// signed, is right once every thread's adds are in. A scrape that runs beside adds sees each cell
// as it was at some moment of the scrape.
class PerThreadCells {
  public:
    static constexpr std::size_t max_rows = 256;

    explicit PerThreadCells(std::size_t cells, std::size_t rows = max_rows);
    ~PerThreadCells();
    PerThreadCells(const PerThreadCells&) = delete;
    PerThreadCells& operator=(const PerThreadCells&) = delete;

    std::size_t size() const { return cells_; }

  private:
    struct Row;

  public:
    // The calling thread's row, for a few adds in a row: found once. Used on that thread only.
    class Adder {
      public:
        void add(std::size_t cell, std::uint64_t amount = 1) noexcept {
            std::atomic<std::uint64_t>& value = cells_[cell];
            if (shared_) {
                value.fetch_add(amount, std::memory_order_relaxed);
            } else {
                value.store(value.load(std::memory_order_relaxed) + amount,
                            std::memory_order_relaxed);
            }
        }
        void add_signed(std::size_t cell, std::int64_t amount) noexcept {
            add(cell, static_cast<std::uint64_t>(amount));
        }

      private:
        friend class PerThreadCells;
        Adder(std::atomic<std::uint64_t>* cells, bool shared) : cells_(cells), shared_(shared) {}
        std::atomic<std::uint64_t>* cells_;
        bool shared_;
    };

    Adder adder() noexcept {
        Row& row = own_row();
        return Adder(row.cells, &row == shared_.get());
    }
    void add(std::size_t cell, std::uint64_t amount = 1) noexcept { adder().add(cell, amount); }
    void add_signed(std::size_t cell, std::int64_t amount) noexcept {
        adder().add_signed(cell, amount);
    }

    // The sum of every row's cell.
    std::uint64_t sum(std::size_t cell) const noexcept;
    std::int64_t signed_sum(std::size_t cell) const noexcept {
        return static_cast<std::int64_t>(sum(cell));
    }
    // The sums of all cells, in one pass over the rows.
    std::vector<std::uint64_t> sums() const;

  private:
    // A row's cells, on cache lines of their own.
    struct Row {
        std::atomic<std::uint64_t>* cells;
    };
    struct RowDeleter {
        void operator()(Row* row) const noexcept;
    };
    using RowPtr = std::unique_ptr<Row, RowDeleter>;

    Row& own_row() noexcept;
    Row& make_row(std::size_t index) noexcept;
    RowPtr new_row() const noexcept;

    std::size_t cells_;
    std::size_t row_count_;
    std::unique_ptr<std::atomic<Row*>[]> rows_;
    RowPtr shared_;
};

}  // namespace zarn::metrics
