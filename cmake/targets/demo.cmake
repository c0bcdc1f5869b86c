# The demo indexer backend: in-memory sample databases behind the backend socket,
# built on the service's own HTTP and JSON layers so that it needs no other runtime.
add_executable(zarn_indexer_demo
    demo/main.cpp
    demo/indexer.cpp
    demo/sample_data.cpp
    demo/rpc_methods.cpp
    demo/rpc_endpoint.cpp)
target_link_libraries(zarn_indexer_demo PRIVATE zarn_service)
