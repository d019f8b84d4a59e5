include(GoogleTest)

# tamsel_library(<name> SOURCES ... [DEPS ...])
# One static library per module; sources include each other as "module/unit.hpp" from src/.
function(tamsel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# tamsel_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [PLAIN_MAIN])
# A GoogleTest executable whose cases are registered with CTest one by one (listed when the tests run,
# so a build never has to execute test binaries).
function(tamsel_test name)
  cmake_parse_arguments(ARG "PLAIN_MAIN" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # The suites' own main starts the HTTP and TLS libraries as the launcher does; PLAIN_MAIN takes
  # GoogleTest's, for a suite that checks the start-up doing it.
  if(ARG_PLAIN_MAIN)
    set(main GTest::gtest_main)
  else()
    set(main tamsel_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock ${main})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT ARG_LABELS)
    set(ARG_LABELS native)
  endif()
  # Fixtures in the repository are found through the source folder, compiled into the suite and
  # also in the environment. (One variable only: gtest's property forwarding splits lists.)
  target_compile_definitions(${name} PRIVATE TAMSEL_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${name}."
    PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "TAMSEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  )
endfunction()

# tamsel_node_test(<name> SCRIPT <file.mjs> [ARGS ...])
# A check written in Node (the oracle for URL parsing, JSON numbers and key order).
function(tamsel_node_test name)
  cmake_parse_arguments(ARG "" "SCRIPT" "ARGS" ${ARGN})
  find_program(TAMSEL_NODE node REQUIRED)
  add_test(NAME ${name} COMMAND ${TAMSEL_NODE} ${ARG_SCRIPT} ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS oracle
    ENVIRONMENT "TAMSEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};TAMSEL_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
