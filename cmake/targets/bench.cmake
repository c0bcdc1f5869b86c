# The benchmarks' load generator and its tests. The harness itself (bench/run.sh) runs only on
# demand; the tests are quick, untimed and run with the others.
file(GLOB zarn_loadgen_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/loadgen/*.cpp)
list(REMOVE_ITEM zarn_loadgen_sources ${CMAKE_CURRENT_SOURCE_DIR}/bench/loadgen/main.cpp)
add_library(zarn_loadgen_core STATIC ${zarn_loadgen_sources})
target_include_directories(zarn_loadgen_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(zarn_loadgen_core PUBLIC Threads::Threads)

add_executable(zarn_loadgen ${CMAKE_CURRENT_SOURCE_DIR}/bench/loadgen/main.cpp)
target_link_libraries(zarn_loadgen PRIVATE zarn_loadgen_core)

if(ZARN_UNIT_TESTS)
    file(GLOB zarn_bench_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/tests/*.cpp)
    if(zarn_bench_test_sources)
        add_executable(bench_tests ${zarn_bench_test_sources})
        target_link_libraries(bench_tests PRIVATE zarn_loadgen_core GTest::gtest GTest::gtest_main)
        gtest_discover_tests(bench_tests DISCOVERY_TIMEOUT 60)
    endif()
endif()

# What a counter increment costs, prometheus-cpp's against per-thread cells; built on demand
# (ninja metrics_bench) and run by hand (see the source).
add_executable(metrics_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/bench/metrics/main.cpp)
target_link_libraries(metrics_bench PRIVATE zarn_metrics)
