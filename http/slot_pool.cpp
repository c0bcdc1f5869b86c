#include "http/slot_pool.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace zarn::http {

namespace {

constexpr std::size_t align = alignof(std::max_align_t);
// Each slot starts with a link to its block, padded so that the payload stays aligned.
constexpr std::size_t link_bytes = align;
// The block's own header comes before its first slot.
constexpr std::size_t first_slot = 64;

constexpr std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

struct SlotPool::Block {
    SlotPool* pool;
    Block* prev;
    Block* next;
    void* free_list;    // freed slots; each holds the next one in its payload
    std::size_t used;   // slots handed out
    std::size_t fresh;  // slots from this index on were never handed out
};

SlotPool::SlotPool(std::size_t slot_size, std::size_t block_bytes)
    : slot_size_(round_up(slot_size < sizeof(void*) ? sizeof(void*) : slot_size, align)),
      stride_(link_bytes + slot_size_) {
    static_assert(sizeof(Block) <= first_slot, "the block header overlaps the first slot");
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    block_bytes_ =
        round_up(block_bytes < first_slot + stride_ ? first_slot + stride_ : block_bytes, page);
    slots_per_block_ = (block_bytes_ - first_slot) / stride_;
}

SlotPool::~SlotPool() {
    // Only blocks with room are listed; a pool is destroyed once every slot is back, when that
    // is all of them.
    while (with_room_) {
        Block* block = with_room_;
        unlink(block);
        ::munmap(block, block_bytes_);
    }
    if (spare_) ::munmap(spare_, block_bytes_);
}

SlotPool::Block* SlotPool::map_block() {
    void* memory =
        ::mmap(nullptr, block_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    ++blocks_;
    return new (memory) Block{this, nullptr, nullptr, nullptr, 0, 0};
}

void SlotPool::release(Block* block) noexcept {
    --blocks_;
    ::munmap(block, block_bytes_);
}

void SlotPool::unlink(Block* block) noexcept {
    if (block->prev) block->prev->next = block->next;
    if (block->next) block->next->prev = block->prev;
    if (with_room_ == block) with_room_ = block->next;
    block->prev = block->next = nullptr;
}

void SlotPool::push_front(Block* block) noexcept {
    block->prev = nullptr;
    block->next = with_room_;
    if (with_room_) with_room_->prev = block;
    with_room_ = block;
}

void* SlotPool::allocate() {
    Block* block = with_room_;
    if (!block) {
        if (spare_) {
            block = spare_;
            spare_ = nullptr;
        } else {
            block = map_block();
        }
        push_front(block);
    }
    void* slot;
    if (block->free_list) {
        slot = block->free_list;
        block->free_list = *static_cast<void**>(slot);
    } else {
        auto* base = reinterpret_cast<unsigned char*>(block) + first_slot + block->fresh * stride_;
        *reinterpret_cast<Block**>(base) = block;
        slot = base + link_bytes;
        ++block->fresh;
    }
    ++in_use_;
    if (++block->used == slots_per_block_) unlink(block);  // full: no longer has room
    return slot;
}

void SlotPool::deallocate(void* slot) noexcept {
    if (!slot) return;
    Block* block = *reinterpret_cast<Block**>(static_cast<unsigned char*>(slot) - link_bytes);
    SlotPool& pool = *block->pool;
    const bool was_full = block->used == pool.slots_per_block_;
    *static_cast<void**>(slot) = block->free_list;
    block->free_list = slot;
    --pool.in_use_;
    if (was_full) pool.push_front(block);
    if (--block->used != 0) return;
    pool.unlink(block);
    if (pool.spare_) {
        pool.release(block);
    } else {
        block->free_list = nullptr;
        block->fresh = 0;
        pool.spare_ = block;
    }
}

}  // namespace zarn::http
