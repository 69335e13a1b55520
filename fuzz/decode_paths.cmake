# The one-pass decoder against validation then building: same documents, same errors.
add_executable(decode_paths_fuzz ${CMAKE_CURRENT_LIST_DIR}/decode_paths_fuzz.cc)
target_compile_options(decode_paths_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(decode_paths_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(decode_paths_fuzz PRIVATE jr_json)
