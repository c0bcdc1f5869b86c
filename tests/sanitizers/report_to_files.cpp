// Linked into the service in sanitizer builds. The black-box tests start the service with an
// environment of their own, so options cannot come from ASAN_OPTIONS and the like; and a report
// on standard error would pass unseen in a test that does not read it. Reports go to files in
// ZARN_SANITIZER_REPORTS instead, which the test script checks after the run.
#ifndef ZARN_SANITIZER_REPORTS
#error "ZARN_SANITIZER_REPORTS must name the report directory"
#endif

extern "C" {

const char* __asan_default_options() {
    return "log_path=" ZARN_SANITIZER_REPORTS "/asan:detect_stack_use_after_return=1";
}

const char* __ubsan_default_options() {
    return "log_path=" ZARN_SANITIZER_REPORTS "/ubsan:print_stacktrace=1";
}

const char* __tsan_default_options() {
    return "log_path=" ZARN_SANITIZER_REPORTS "/tsan:second_deadlock_stack=1";
}

}  // extern "C"
