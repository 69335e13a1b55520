jr_unit_test(relay_client
  SOURCES httpc_response_parser_test.cc httpc_request_test.cc httpc_redirect_test.cc
    forward_test.cc
  DEPS jr_relay_client ZLIB::ZLIB)
target_include_directories(unit_relay_client PRIVATE ${PROJECT_SOURCE_DIR})

# The 60-second limit waits out real time: label "slow", left out of the default run
# (`ctest -L slow` runs it).
add_executable(unit_relay_client_slow httpc_timeout_test.cc)
target_link_libraries(unit_relay_client_slow PRIVATE jr_relay_client GTest::gtest GTest::gtest_main)
target_include_directories(unit_relay_client_slow PRIVATE ${PROJECT_SOURCE_DIR})
gtest_discover_tests(unit_relay_client_slow DISCOVERY_TIMEOUT 60 PROPERTIES LABELS slow TIMEOUT 120)
