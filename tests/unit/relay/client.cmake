jr_unit_test(relay_client
  SOURCES httpc_response_parser_test.cc httpc_request_test.cc forward_test.cc
  DEPS jr_relay_client ZLIB::ZLIB)
target_include_directories(unit_relay_client PRIVATE ${PROJECT_SOURCE_DIR})
