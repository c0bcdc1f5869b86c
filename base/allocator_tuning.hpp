#pragma once

#include <cstddef>

namespace zarn::base {

// How the service uses glibc's allocator. Does nothing where the allocator is not glibc's own
// (under a sanitizer, whose runtime replaces it).

// Sets the allocator up for a service that handles large requests now and then: freed memory
// stays with the process for the next request instead of going back to the system after each
// one (and every page of it faulting in afresh, zeroed, the next time), but no more than a few
// MiB of it for the whole process for longer than half a second: a thread started here gives
// the rest back. `workers` is the number of threads that will serve requests; under a limit on
// the address space they share one arena. Call once, before any other thread is started.
void tune_allocator(std::size_t workers);

}  // namespace zarn::base
