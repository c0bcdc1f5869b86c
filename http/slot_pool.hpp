#pragma once

#include <atomic>
#include <cstddef>
#include <new>

namespace zarn::http {

// Fixed-size slots carved from blocks of their own, mapped from the system and handed back to
// it as soon as no slot of a block is in use. For objects that many connections hold for a long
// time: in the general allocator they would sit among short-lived blocks and pin those pages
// after every connection has closed.
//
// A pool is used by one thread at a time; a slot may be freed on another thread only while the
// owning thread no longer uses the pool (for instance after it has been joined).
class SlotPool {
  public:
    // `slot_size` bytes per slot, `block_bytes` per block (rounded to whole pages).
    SlotPool(std::size_t slot_size, std::size_t block_bytes);
    ~SlotPool();
    SlotPool(const SlotPool&) = delete;
    SlotPool& operator=(const SlotPool&) = delete;

    // A slot of slot_size() bytes, aligned for any object. Throws std::bad_alloc.
    void* allocate();
    // Gives back a slot of any pool.
    static void deallocate(void* slot) noexcept;

    std::size_t slot_size() const { return slot_size_; }
    std::size_t slots_in_use() const { return in_use_; }
    std::size_t blocks_mapped() const { return blocks_; }

  private:
    struct Block;

    Block* map_block();
    void release(Block* block) noexcept;
    void unlink(Block* block) noexcept;
    void push_front(Block* block) noexcept;

    std::size_t slot_size_;  // payload bytes
    std::size_t stride_;     // payload plus the owner link, rounded for alignment
    std::size_t block_bytes_;
    std::size_t slots_per_block_;
    Block* with_room_ = nullptr;  // blocks that have a free slot
    Block* spare_ = nullptr;      // one empty block kept, so that a steady churn maps nothing
    std::size_t in_use_ = 0;
    std::size_t blocks_ = 0;
};

// Every thread's pool, kept reachable for the life of the process: pools outlive their threads
// on purpose, and a pool that nothing points to would read as a leak to leak checkers.
struct ThreadPoolNode {
    SlotPool pool;
    ThreadPoolNode* next;
};
inline std::atomic<ThreadPoolNode*> all_thread_pools{nullptr};

// The calling thread's pool for slots of `Size` bytes. Never destroyed, so that slots still
// held when a thread ends can be freed later.
template <std::size_t Size>
SlotPool& thread_slot_pool() {
    thread_local SlotPool* pool = [] {
        auto* node = new ThreadPoolNode{SlotPool(Size, 16 * 1024), nullptr};
        node->next = all_thread_pools.load(std::memory_order_relaxed);
        while (!all_thread_pools.compare_exchange_weak(node->next, node, std::memory_order_release,
                                                       std::memory_order_relaxed)) {
        }
        return &node->pool;
    }();
    return *pool;
}

// An allocator that serves objects of at most `Size` bytes from the thread's pool and anything
// larger from the general allocator.
template <class T, std::size_t Size>
struct SlotAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = SlotAllocator<U, Size>;
    };

    SlotAllocator() = default;
    template <class U>
    SlotAllocator(const SlotAllocator<U, Size>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n * sizeof(T) <= Size && alignof(T) <= alignof(std::max_align_t)) {
            return static_cast<T*>(thread_slot_pool<Size>().allocate());
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) <= Size && alignof(T) <= alignof(std::max_align_t)) {
            SlotPool::deallocate(p);
        } else {
            ::operator delete(p);
        }
    }

    template <class U>
    bool operator==(const SlotAllocator<U, Size>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const SlotAllocator<U, Size>&) const noexcept {
        return false;
    }
};

}  // namespace zarn::http
