# Templates executed on documents: parse the template, decode the document, execute.
add_executable(render_fuzz ${CMAKE_CURRENT_LIST_DIR}/render_fuzz.cc)
target_compile_options(render_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(render_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(render_fuzz PRIVATE jr_template_exec)
# Coverage feedback from execution itself, not only from the parser and the functions.
target_compile_options(jr_template_exec PRIVATE -fsanitize=fuzzer-no-link)
