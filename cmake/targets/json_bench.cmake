# The JSON stages of one large proxied call, timed on one thread; run by hand (see the source).
add_executable(json_roundtrip ${CMAKE_CURRENT_SOURCE_DIR}/bench/json_roundtrip/main.cpp)
target_link_libraries(json_roundtrip PRIVATE zarn_openrpc)
