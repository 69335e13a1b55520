# URL references: parse, serialise, parse again.
add_executable(url_fuzz ${CMAKE_CURRENT_LIST_DIR}/url_fuzz.cc)
target_compile_options(url_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(url_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(url_fuzz PRIVATE jr_url)
# Coverage feedback from the parser and the text helpers it uses, not only from the driver.
target_compile_options(jr_url PRIVATE -fsanitize=fuzzer-no-link)
target_compile_options(jr_text PRIVATE -fsanitize=fuzzer-no-link)
