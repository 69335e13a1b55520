# Request heads and bodies from callers: the server's incremental request reader, fed whole and
# in random pieces; every split must give the same heads, body bytes and outcome.
add_executable(http_request_fuzz ${CMAKE_CURRENT_LIST_DIR}/http_request_fuzz.cc
  ${PROJECT_SOURCE_DIR}/src/http/header.cc
  ${PROJECT_SOURCE_DIR}/src/http/chars.cc
  ${PROJECT_SOURCE_DIR}/src/http/request_head.cc
  ${PROJECT_SOURCE_DIR}/src/http/body_decoder.cc
  ${PROJECT_SOURCE_DIR}/src/http/request_reader.cc)
target_include_directories(http_request_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(http_request_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(http_request_fuzz PRIVATE -fsanitize=fuzzer)
