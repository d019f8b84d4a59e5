# The third-party parts of a Windows build (cmake/windows-mingw64.cmake), included by the top-level
# CMakeLists.txt before the project's own warning options.
#
# - nlohmann-json is header-only: Debian's header is used through a folder of the build that holds
#   nothing but it, so no other header of the build machine's /usr/include is ever on MinGW's path.
# - GoogleTest is built from Debian's sources (/usr/src/googletest) as static libraries, with the
#   targets GTest::gtest, GTest::gtest_main, GTest::gmock and GTest::gmock_main (its own aliases).

if(TAMSEL_FUZZ OR NOT TAMSEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "The Windows build has no fuzz targets and no sanitizers")
endif()

set(TAMSEL_NLOHMANN_JSON_DIR /usr/include/nlohmann CACHE PATH
  "Debian's nlohmann-json headers (the folder holding json.hpp)")
set(version_header ${TAMSEL_NLOHMANN_JSON_DIR}/detail/abi_macros.hpp)
if(NOT EXISTS ${TAMSEL_NLOHMANN_JSON_DIR}/json.hpp OR NOT EXISTS ${version_header})
  message(FATAL_ERROR "nlohmann-json is missing from ${TAMSEL_NLOHMANN_JSON_DIR}: install Debian's nlohmann-json3-dev")
endif()
file(STRINGS ${version_header} version_lines REGEX "^#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR) ")
string(REGEX REPLACE ".*MAJOR ([0-9]+).*" "\\1" json_major "${version_lines}")
string(REGEX REPLACE ".*MINOR ([0-9]+).*" "\\1" json_minor "${version_lines}")
if("${json_major}.${json_minor}" VERSION_LESS 3.11)
  message(FATAL_ERROR "nlohmann-json ${json_major}.${json_minor} is too old: 3.11 or newer is needed")
endif()
set(json_include ${CMAKE_BINARY_DIR}/third_party/nlohmann_json/include)
file(MAKE_DIRECTORY ${json_include})
file(CREATE_LINK ${TAMSEL_NLOHMANN_JSON_DIR} ${json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${json_include})

set(TAMSEL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian's googletest)")
if(NOT EXISTS ${TAMSEL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's sources are missing from ${TAMSEL_GOOGLETEST_SOURCE_DIR}: install Debian's googletest")
endif()
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF)
# SYSTEM: its headers are outside the project's warnings, as an installed GoogleTest's are.
add_subdirectory(${TAMSEL_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/third_party/googletest
  EXCLUDE_FROM_ALL SYSTEM)
