include(GoogleTest)

# tamsel_library(<name> SOURCES ... [DEPS ...])
# One static library per module; sources include each other as "module/unit.hpp" from src/.
function(tamsel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# tamsel_take_units(<sources variable> <taken variable> <unit> ...)
# Moves the named units of the calling folder (file names without ".cpp", e.g. "http" or
# "linux/fifo_test") from the first source list into the second, which it sets. A module builds the
# units that need a third-party library as a library of their own, and its suite adds their cases
# only where that library exists, so a build without the libraries (the Windows build) simply does
# not add them. A unit that is not in the list stops the configuration: a renamed file would
# otherwise land on the wrong side.
function(tamsel_take_units sources_var taken_var)
  set(sources ${${sources_var}})
  set(taken "")
  foreach(unit ${ARGN})
    set(file ${CMAKE_CURRENT_SOURCE_DIR}/${unit}.cpp)
    list(FIND sources ${file} index)
    if(index EQUAL -1)
      message(FATAL_ERROR "tamsel_take_units: ${file} is not among the sources")
    endif()
    list(REMOVE_AT sources ${index})
    list(APPEND taken ${file})
  endforeach()
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${taken_var} ${taken} PARENT_SCOPE)
endfunction()

# tamsel_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [PLAIN_MAIN])
# A GoogleTest executable whose cases are registered with CTest one by one (listed when the tests run,
# so a build never has to execute test binaries). In the Windows build the suite is one CTest test,
# labelled "windows", run under Wine.
function(tamsel_test name)
  cmake_parse_arguments(ARG "PLAIN_MAIN" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # The suites' own main starts the HTTP and TLS libraries as the launcher does; PLAIN_MAIN takes
  # GoogleTest's, for a suite that checks the start-up doing it. A Windows build has neither
  # library and its own main.
  if(ARG_PLAIN_MAIN)
    set(main GTest::gtest_main)
  elseif(TAMSEL_WITHOUT_LIBRARIES)
    set(main tamsel_windows_test_main)
  else()
    set(main tamsel_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock ${main})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE TAMSEL_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(TAMSEL_WITHOUT_LIBRARIES)
    # One CTest entry per suite: each start of Wine costs more than most cases, so the suite runs
    # whole in one (through the toolchain's emulator, cmake/wine-run.sh), with GoogleTest's report
    # of every case in test-results/<suite>.xml.
    # (Relative to the test's folder: to the program, a path without a drive letter is relative.)
    file(RELATIVE_PATH report ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_BINARY_DIR}/test-results/${name}.xml)
    add_test(NAME ${name} COMMAND ${name} --gtest_output=xml:${report}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES LABELS windows
      ENVIRONMENT "TAMSEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    return()
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS native)
  endif()
  # Fixtures in the repository are found through the source folder, compiled into the suite (above)
  # and also in the environment. (One variable only: gtest's property forwarding splits lists.)
  # (Listing a suite's cases is a run of it: under a sanitizer on a busy machine it may take far
  # longer than CMake's 5 s default.)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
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
