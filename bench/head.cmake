# Parsing big heads of tiny fields: request heads into the server's head, answer heads into the
# client's.
add_executable(head_bench ${CMAKE_CURRENT_LIST_DIR}/head_bench.cc)
target_link_libraries(head_bench PRIVATE jr_http jr_httpc benchmark::benchmark)
