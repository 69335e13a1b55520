# printf throughput on mixes of directives, beside snprintf and the fmt library.
find_package(fmt CONFIG)
if(fmt_FOUND)
  add_executable(format_bench ${CMAKE_CURRENT_LIST_DIR}/format_bench.cc)
  target_link_libraries(format_bench PRIVATE jr_template_funcs fmt::fmt benchmark::benchmark)
else()
  message(STATUS "format_bench skipped: needs the fmt library")
endif()
