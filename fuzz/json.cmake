# Request bodies: decode, check the document's invariants, print it and render it with the
# default template.
add_executable(json_fuzz ${CMAKE_CURRENT_LIST_DIR}/json_fuzz.cc)
target_compile_options(json_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(json_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(json_fuzz PRIVATE jr_template_exec jr_json jr_text)
# Coverage feedback from the decoder itself, not only from the driver.
target_compile_options(jr_json PRIVATE -fsanitize=fuzzer-no-link)
