# printf formats and the predefined functions on arguments of every kind built from the input.
get_target_property(_format_fuzz_funcs_type jr_template_funcs TYPE)
if(NOT _format_fuzz_funcs_type STREQUAL "INTERFACE_LIBRARY")
  add_executable(format_fuzz ${CMAKE_CURRENT_LIST_DIR}/format_fuzz.cc)
  target_compile_options(format_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(format_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(format_fuzz PRIVATE jr_template_funcs)
  # Coverage feedback from the formatter itself, not only from the driver.
  target_compile_options(jr_template_funcs PRIVATE -fsanitize=fuzzer-no-link)
endif()
