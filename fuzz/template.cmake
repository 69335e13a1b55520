# Template text: parse, write back in canonical form, parse that again.
add_executable(template_fuzz ${CMAKE_CURRENT_LIST_DIR}/template_fuzz.cc)
target_compile_options(template_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(template_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(template_fuzz PRIVATE jr_template_parse)
# Coverage feedback from the parser itself, not only from the driver.
target_compile_options(jr_template_parse PRIVATE -fsanitize=fuzzer-no-link)
