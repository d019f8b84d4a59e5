# tamsel_embed_text(<output.cpp> <input file> <namespace> <function>)
#
# Makes <output.cpp> at build time, defining `std::string_view <namespace>::<function>()` that
# answers the text of <input file> byte for byte; it is made again whenever the file changes.
# Add <output.cpp> to a target's sources. (The shell's injected scripts are built in this way.)
#
# Run as a script (cmake -DINPUT=… -DOUTPUT=… -DNAMESPACE=… -DFUNCTION=… -P embed_text.cmake),
# this file writes one such source.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  file(READ "${INPUT}" text)
  # The text goes into a raw string literal: it must not hold the literal's end.
  set(delimiter "tamsel_text")
  string(FIND "${text}" ")${delimiter}\"" end)
  if(NOT end EQUAL -1)
    message(FATAL_ERROR "${INPUT} holds the sequence )${delimiter}\" and cannot be embedded")
  endif()
  set(source "// Made from ${INPUT} at build time: edit that file, not this one.\n")
  string(APPEND source "#include <string_view>\n\nnamespace ${NAMESPACE} {\n\n")
  string(APPEND source "std::string_view ${FUNCTION}() {\n")
  string(APPEND source "    static constexpr std::string_view text = R\"${delimiter}(${text})${delimiter}\";\n")
  string(APPEND source "    return text;\n}\n\n}  // namespace ${NAMESPACE}\n")
  file(WRITE "${OUTPUT}" "${source}")
  return()
endif()

include_guard(GLOBAL)

function(tamsel_embed_text output input namespace function)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${input}" "-DOUTPUT=${output}"
            "-DNAMESPACE=${namespace}" "-DFUNCTION=${function}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    DEPENDS "${input}" "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Embedding ${input}"
    VERBATIM)
endfunction()
