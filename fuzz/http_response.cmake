# Answer heads and bodies from the target: the response parser with chunked bodies and gzip,
# fed whole and in pieces; every split must give the same result.
add_executable(http_response_fuzz ${CMAKE_CURRENT_LIST_DIR}/http_response_fuzz.cc
  ${PROJECT_SOURCE_DIR}/src/httpc/response_parser.cc
  ${PROJECT_SOURCE_DIR}/src/httpc/gzip.cc)
target_compile_options(http_response_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(http_response_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(http_response_fuzz PRIVATE jr_http jr_text ZLIB::ZLIB)
