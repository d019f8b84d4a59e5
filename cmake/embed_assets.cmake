include_guard(GLOBAL)

# tamsel_embed_assets(<target> <dist-folder> [FUNCTION <name>] [DEPENDS <targets or files>...])
#
# Builds the static library <target> holding the asset table of <dist-folder>, made at build time
# by the embed-assets tool. The library defines `const tamsel::shell::AssetTable&
# tamsel::shell::<name>()` (default: embedded_assets, the launcher's own table). The tool writes a
# dependency file naming every file and folder it read, so the table is rebuilt when a file
# changes, appears or disappears. DEPENDS names what produces the folder (the page's build).
function(tamsel_embed_assets target dist)
  cmake_parse_arguments(ARG "" "FUNCTION" "DEPENDS" ${ARGN})
  if(NOT ARG_FUNCTION)
    set(ARG_FUNCTION embedded_assets)
  endif()
  cmake_path(ABSOLUTE_PATH dist BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  set(depfile "${CMAKE_CURRENT_BINARY_DIR}/${target}.d")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND embed-assets --function ${ARG_FUNCTION} --depfile "${depfile}" "${dist}" "${output}"
    DEPENDS embed-assets ${ARG_DEPENDS}
    DEPFILE "${depfile}"
    COMMENT "Embedding the assets of ${dist}"
    VERBATIM)
  add_library(${target} STATIC "${output}")
  # Only the table's types are needed, and they are header-only: no link to tamsel_shell, so the
  # shell library itself may link a table.
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src")
endfunction()
