#include "base/allocator_tuning.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <thread>

// A sanitizer's runtime replaces malloc: glibc's allocator is then never set up, and trimming
// it from two threads at once would set it up twice.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ZARN_GLIBC_ALLOCATOR 1
#endif

namespace zarn::base {

void tune_allocator([[maybe_unused]] std::size_t workers) {
#ifdef ZARN_GLIBC_ALLOCATOR
    // The largest values glibc's own sliding thresholds would reach, fixed from the start: its
    // sliding trim threshold stays at twice the largest block freed so far, below what one
    // 1 MiB JSON-RPC round trip keeps in use, so every such request gave its pages back and
    // faulted them in again (a fifth of its CPU time).
    constexpr int limit = 32 << 20;
    ::mallopt(M_MMAP_THRESHOLD, limit);
    ::mallopt(M_TRIM_THRESHOLD, limit);
    // An arena per worker (and one for the thread that accepts) while there are few: workers
    // that share an arena wait for its lock on every allocation the thread cache does not
    // serve, and four workers on two arenas made 1.4 futex calls per proxied request. Beyond
    // four, one arena per worker let a burst of large bodies spread over all of them, and the
    // live blocks left among them kept tens of MiB that trimming could not return: five
    // arenas keep that bounded whatever the number of workers.
    constexpr std::size_t most_arenas = 5;
    // Under a limit on the address space (RLIMIT_AS), one arena for all threads: every other
    // arena reserves address space 64 MiB at a time, mostly never used, and a few of them took
    // nearly all of a limit sized for the memory the service needs. Memory then ran out for
    // requests that fit well within it, and for good for the thread that accepts connections,
    // whose arena could no longer grow. Workers wait for each other on the one arena instead.
    struct rlimit address_space {};
    const bool limited =
        ::getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY;
    ::mallopt(M_ARENA_MAX, limited ? 1 : static_cast<int>(std::min(workers + 1, most_arenas)));
    // What that keeps is bounded for the whole process instead: every worker's arena may hold
    // its 32 MiB, and a burst spread over all workers kept several hundred MiB for good. A
    // thread of its own looks at what all arenas hold free twice a second and gives it back
    // once it exceeds a few MiB; under steady load that costs a few MiB of page faults per
    // half-second, nothing next to the traffic that freed them.
    std::thread([] {
        constexpr std::size_t kept_free = 8 << 20;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const struct mallinfo2 info = ::mallinfo2();
            if (info.fordblks > kept_free) ::malloc_trim(0);
        }
    }).detach();
#endif
}

}  // namespace zarn::base
