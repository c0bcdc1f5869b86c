#pragma once

namespace zarn::service {

// Sets the allocator up for a service that handles large requests now and then: freed memory
// of up to 32 MiB per thread stays with the process for the next request instead of going back
// to the system after each one (and every page of it faulting in afresh, zeroed, the next
// time). Memory still goes back after bursts of connections (see http_connection.cpp). Call
// once, before any thread is started. Does nothing where the allocator is not glibc's own.
void tune_allocator();

}  // namespace zarn::service
