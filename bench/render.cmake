# Template rendering: our engine on webhook-reshaping cases, beside Jinja2 and Handlebars.
get_target_property(_render_parse_type jr_template_parse TYPE)
get_target_property(_render_funcs_type jr_template_funcs TYPE)
if(NOT _render_parse_type STREQUAL "INTERFACE_LIBRARY" AND NOT _render_funcs_type STREQUAL "INTERFACE_LIBRARY")
  add_executable(render_bench ${CMAKE_CURRENT_LIST_DIR}/render_bench.cc)
  target_link_libraries(render_bench PRIVATE jr_template_exec benchmark::benchmark)
  target_compile_definitions(render_bench PRIVATE
    JR_BENCH_PEERS_DIR="${CMAKE_CURRENT_LIST_DIR}/peers"
    JR_BENCH_NODE_DIR="${PROJECT_BINARY_DIR}/bench-peers")
endif()
