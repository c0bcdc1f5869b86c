# Sanitizer builds of the service write their reports to files under the build directory, where
# scripts/test.sh looks for them after the black-box tests (see tests/sanitizers/).
if(ZARN_SANITIZE OR ZARN_TSAN)
    set(ZARN_SANITIZER_REPORTS ${CMAKE_BINARY_DIR}/sanitizer-reports)
    target_sources(zarn_indexer_ui PRIVATE
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/sanitizers/report_to_files.cpp)
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/tests/sanitizers/report_to_files.cpp
        PROPERTIES COMPILE_DEFINITIONS "ZARN_SANITIZER_REPORTS=\"${ZARN_SANITIZER_REPORTS}\"")
endif()
