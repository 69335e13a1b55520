# The command line: arguments separated by NUL bytes.
add_executable(options_fuzz ${CMAKE_CURRENT_LIST_DIR}/options_fuzz.cc)
target_compile_options(options_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(options_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(options_fuzz PRIVATE jr_cli)
# Coverage feedback from the option parser itself, not only from the driver.
target_compile_options(jr_cli PRIVATE -fsanitize=fuzzer-no-link)
