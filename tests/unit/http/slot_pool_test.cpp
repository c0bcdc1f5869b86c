#include "http/slot_pool.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace zarn::http {
namespace {

// Slots are distinct, aligned and fully writable, and a block is handed back to the system once
// all its slots are free again (one empty block is kept for the next burst).
TEST(SlotPool, BlocksComeAndGoWithTheirSlots) {
    SlotPool pool(100, 4096);
    std::vector<void*> slots;
    std::set<void*> distinct;
    for (int i = 0; i < 200; ++i) {
        void* s = pool.allocate();
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(s) % alignof(std::max_align_t), 0u);
        std::memset(s, i & 0xff, pool.slot_size());
        slots.push_back(s);
        distinct.insert(s);
    }
    EXPECT_EQ(distinct.size(), slots.size());
    EXPECT_EQ(pool.slots_in_use(), 200u);
    const std::size_t mapped = pool.blocks_mapped();
    EXPECT_GT(mapped, 1u);
    // Writing one slot never touched another.
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(static_cast<unsigned char*>(slots[i])[pool.slot_size() - 1], i & 0xff);
    }

    for (void* s : slots) SlotPool::deallocate(s);
    EXPECT_EQ(pool.slots_in_use(), 0u);
    EXPECT_EQ(pool.blocks_mapped(), 1u);  // the spare

    // The next burst starts in the spare block and grows again as needed.
    slots.clear();
    for (int i = 0; i < 200; ++i) slots.push_back(pool.allocate());
    EXPECT_EQ(pool.blocks_mapped(), mapped);
    for (void* s : slots) SlotPool::deallocate(s);
}

// Freed slots are reused before fresh ones, and a full block that gets a slot back takes new
// allocations again.
TEST(SlotPool, ReusesFreedSlotsInEveryOrder) {
    SlotPool pool(48, 4096);
    std::vector<void*> slots;
    for (int i = 0; i < 500; ++i) slots.push_back(pool.allocate());
    const std::size_t mapped = pool.blocks_mapped();
    // Free every other slot, then take as many again: no new block is needed.
    std::vector<void*> kept;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (i % 2) {
            SlotPool::deallocate(slots[i]);
        } else {
            kept.push_back(slots[i]);
        }
    }
    std::set<void*> again;
    for (std::size_t i = 0; i < slots.size() / 2; ++i) again.insert(pool.allocate());
    EXPECT_EQ(pool.blocks_mapped(), mapped);
    for (void* s : kept) EXPECT_EQ(again.count(s), 0u);
    for (void* s : kept) SlotPool::deallocate(s);
    for (void* s : again) SlotPool::deallocate(s);
    EXPECT_EQ(pool.slots_in_use(), 0u);
    EXPECT_EQ(pool.blocks_mapped(), 1u);
}

// A slot handed out on one thread may come back on another once that thread is done with the
// pool, as at shutdown.
TEST(SlotPool, SlotsOutliveTheThreadThatTookThem) {
    std::vector<void*> slots;
    SlotPool* pool = nullptr;
    std::thread([&] {
        pool = &thread_slot_pool<64>();
        for (int i = 0; i < 100; ++i) slots.push_back(SlotAllocator<char[64], 64>().allocate(1));
    }).join();
    EXPECT_EQ(pool->slots_in_use(), 100u);
    for (void* s : slots) SlotAllocator<char[64], 64>().deallocate(static_cast<char(*)[64]>(s), 1);
    EXPECT_EQ(pool->slots_in_use(), 0u);
}

TEST(SlotAllocator, LargerObjectsGoToTheGeneralAllocator) {
    struct Big {
        char bytes[512];
    };
    SlotAllocator<Big, 64> allocator;
    const std::size_t before = thread_slot_pool<64>().slots_in_use();
    Big* big = allocator.allocate(1);
    EXPECT_EQ(thread_slot_pool<64>().slots_in_use(), before);
    allocator.deallocate(big, 1);
    SlotAllocator<std::uint64_t, 64> small(allocator);
    std::uint64_t* p = small.allocate(2);
    EXPECT_EQ(thread_slot_pool<64>().slots_in_use(), before + 1);
    small.deallocate(p, 2);
    EXPECT_EQ(thread_slot_pool<64>().slots_in_use(), before);
}

}  // namespace
}  // namespace zarn::http
