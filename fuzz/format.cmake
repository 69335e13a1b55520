# printf formats and the predefined functions on arguments of every kind built from the input.
add_executable(format_fuzz ${CMAKE_CURRENT_LIST_DIR}/format_fuzz.cc)
target_compile_options(format_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(format_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(format_fuzz PRIVATE jr_template_funcs)
# Coverage feedback from the formatter itself, not only from the driver.
target_compile_options(jr_template_funcs PRIVATE -fsanitize=fuzzer-no-link)
