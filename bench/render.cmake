# Template rendering: our engine on webhook-reshaping cases, beside Jinja2 and Handlebars.
add_executable(render_bench ${CMAKE_CURRENT_LIST_DIR}/render_bench.cc)
target_link_libraries(render_bench PRIVATE jr_template_exec benchmark::benchmark)
target_compile_definitions(render_bench PRIVATE
  JR_BENCH_PEERS_DIR="${CMAKE_CURRENT_LIST_DIR}/peers"
  JR_BENCH_NODE_DIR="${PROJECT_BINARY_DIR}/bench-peers")
