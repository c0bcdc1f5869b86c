#include "base/allocator_tuning.hpp"

#include <malloc.h>

// A sanitizer's runtime replaces malloc: glibc's allocator is then never set up, and trimming
// it from two threads at once would set it up twice.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ZARN_GLIBC_ALLOCATOR 1
#endif

namespace zarn::base {

void tune_allocator() {
#ifdef ZARN_GLIBC_ALLOCATOR
    // The largest values glibc's own sliding thresholds would reach, fixed from the start: its
    // sliding trim threshold stays at twice the largest block freed so far, below what one
    // 1 MiB JSON-RPC round trip keeps in use, so every such request gave its pages back and
    // faulted them in again (a fifth of its CPU time).
    constexpr int limit = 32 << 20;
    ::mallopt(M_MMAP_THRESHOLD, limit);
    ::mallopt(M_TRIM_THRESHOLD, limit);
#endif
}

void give_memory_back() {
#ifdef ZARN_GLIBC_ALLOCATOR
    ::malloc_trim(0);
#endif
}

}  // namespace zarn::base
