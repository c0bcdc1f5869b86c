# The demo indexer backend: in-memory sample databases behind the backend socket,
# built on the generic HTTP layer and the JSON layer, so that it needs no other runtime.
add_executable(zarn_indexer_demo
    demo/main.cpp
    demo/indexer.cpp
    demo/sample_data.cpp
    demo/rpc_methods.cpp
    demo/rpc_endpoint.cpp)
target_link_libraries(zarn_indexer_demo PRIVATE zarn_http zarn_json zarn_page)
