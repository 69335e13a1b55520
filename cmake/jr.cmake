# jr_library(NAME SOURCES ... [DEPS ...]): a component library `jr_NAME` whose public
# headers are included as "component/header.h" from src/.
function(jr_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(jr_${name} STATIC ${ARG_SOURCES})
  target_include_directories(jr_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(jr_${name} PUBLIC ${ARG_DEPS})
endfunction()

# jr_unit_test(NAME SOURCES ... [DEPS ...]): a GoogleTest binary `unit_NAME` registered with CTest.
function(jr_unit_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(unit_${name} ${ARG_SOURCES})
  target_link_libraries(unit_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(unit_${name} PRIVATE
    JR_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    JR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(unit_${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()

# jr_integration_test(NAME SCRIPT): a Python unittest module under tests/integration run
# against the built binaries.
function(jr_integration_test name script)
  add_test(NAME integration.${name}
    COMMAND python3 -m unittest -v ${script}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/integration)
  # A module that runs no test at all (unittest still exits 0 then) fails.
  set_tests_properties(integration.${name} PROPERTIES
    LABELS integration
    TIMEOUT 600
    FAIL_REGULAR_EXPRESSION "\nRan 0 tests"
    ENVIRONMENT "JSONRELAY_BIN=$<TARGET_FILE:jsonrelay>;JSONRELAY_RENDER_BIN=$<TARGET_FILE:jsonrelay-render>;JR_BUILD_DIR=${PROJECT_BINARY_DIR};JR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # Modules named test_concurrency_*.py also run under ThreadSanitizer (ctest -L concurrency).
  if(name MATCHES "^concurrency")
    set_tests_properties(integration.${name} PROPERTIES LABELS "integration;concurrency")
  endif()
endfunction()
