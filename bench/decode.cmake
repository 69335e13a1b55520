# JSON decoding throughput and memory, beside RapidJSON's and simdjson's DOM parsers.
find_package(simdjson CONFIG)
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h)
if(simdjson_FOUND AND RAPIDJSON_INCLUDE_DIR)
  add_executable(bench_decode ${CMAKE_CURRENT_SOURCE_DIR}/decode_bench.cc)
  target_include_directories(bench_decode PRIVATE ${RAPIDJSON_INCLUDE_DIR})
  target_link_libraries(bench_decode PRIVATE jr_template_value simdjson::simdjson
                        benchmark::benchmark)
  # GCC 12 misreports string concatenation in the document generators.
  target_compile_options(bench_decode PRIVATE -Wno-restrict)
else()
  message(STATUS "bench_decode skipped: needs simdjson and RapidJSON")
endif()
