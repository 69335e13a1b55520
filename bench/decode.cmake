# JSON decoding throughput and memory, beside RapidJSON's and simdjson's DOM parsers.
find_package(simdjson CONFIG)
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h)
if(simdjson_FOUND AND RAPIDJSON_INCLUDE_DIR)
  add_executable(decode_bench ${CMAKE_CURRENT_SOURCE_DIR}/decode_bench.cc)
  target_include_directories(decode_bench PRIVATE ${RAPIDJSON_INCLUDE_DIR})
  target_link_libraries(decode_bench PRIVATE jr_json simdjson::simdjson
                        benchmark::benchmark)
  # GCC 12 misreports string concatenation in the document generators.
  target_compile_options(decode_bench PRIVATE -Wno-restrict)
else()
  message(STATUS "decode_bench skipped: needs simdjson and RapidJSON")
endif()
