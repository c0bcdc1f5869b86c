# libFuzzer targets, one per tests/fuzz/*_fuzz.cpp, built only with clang and -DZARN_FUZZ=ON (in a
# build directory of their own: every module is then compiled for coverage, ASan and UBSan).
# Each target <name>_fuzz has its seed corpus in tests/fuzz/corpus/<name>/.
option(ZARN_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(ZARN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ZARN_FUZZ needs clang (configure with CXX=clang++)")
    endif()
    # clang 14 cannot assemble coroutines with UBSan's function check ("error: Cannot represent
    # a difference across sections"), so that one check is left out.
    set(zarn_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
        -fno-sanitize-recover=all -fno-omit-frame-pointer)
    foreach(library zarn_base zarn_json zarn_openrpc zarn_http zarn_page zarn_frontend zarn_service)
        target_compile_options(${library} PRIVATE ${zarn_fuzz_flags})
    endforeach()

    file(GLOB zarn_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
    foreach(source ${zarn_fuzz_sources})
        get_filename_component(name ${source} NAME_WE)
        add_executable(${name} ${source})
        target_compile_options(${name} PRIVATE ${zarn_fuzz_flags})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize=function)
        target_link_libraries(${name} PRIVATE zarn_service)
        list(APPEND zarn_fuzz_targets ${name})
    endforeach()
    add_custom_target(fuzz_targets DEPENDS ${zarn_fuzz_targets})
endif()
