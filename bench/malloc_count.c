// A preload library that counts heap allocations: every malloc, calloc, realloc and aligned
// allocation of the process (operator new reaches malloc through the PLT, so it counts too).
// The count lives in a file mapped shared, named by MALLOC_COUNT_FILE, so that it can be read
// while the process runs, before and after a batch of requests:
//
//   cc -O2 -shared -fPIC -o malloc_count.so bench/malloc_count.c
//   MALLOC_COUNT_FILE=/tmp/count LD_PRELOAD=./malloc_count.so PROGRAM &
//   od -An -t u8 -N 8 /tmp/count
//
// Allocations made before the library's constructor ran are not counted.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

// glibc's own entry points, which never come back here.
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static uint64_t* counter;

__attribute__((constructor)) static void map_counter(void) {
    const char* name = getenv("MALLOC_COUNT_FILE");
    if (!name) return;
    int fd = open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (ftruncate(fd, sizeof(uint64_t)) == 0) {
        void* p = mmap(NULL, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) counter = p;
    }
    close(fd);
}

static void count(void) {
    if (counter) __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
}

void* malloc(size_t size) {
    count();
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) {
    count();
    return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    count();
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
