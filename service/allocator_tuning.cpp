#include "service/allocator_tuning.hpp"

#include <malloc.h>

namespace zarn::service {

void tune_allocator() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The largest values glibc's own sliding thresholds would reach, fixed from the start: its
    // sliding trim threshold stays at twice the largest block freed so far, below what one
    // 1 MiB JSON-RPC round trip keeps in use, so every such request gave its pages back and
    // faulted them in again (a fifth of its CPU time).
    constexpr int limit = 32 << 20;
    ::mallopt(M_MMAP_THRESHOLD, limit);
    ::mallopt(M_TRIM_THRESHOLD, limit);
#endif
}

}  // namespace zarn::service
