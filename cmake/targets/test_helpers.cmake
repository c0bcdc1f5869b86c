# Programs the black-box tests start beside the service (tests/blackbox/); not installed.
# slow_backend: a backend whose listen queue fills, since it accepts one connection at a time.
add_executable(slow_backend ${CMAKE_CURRENT_SOURCE_DIR}/tests/blackbox/slow_backend.cpp)
