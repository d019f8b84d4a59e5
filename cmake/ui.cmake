# The page (ui/) built by Vite into the build folder and embedded as the launcher's asset table.
#
#   include(cmake/ui.cmake)
#   tamsel_page(tamsel_page_assets)
#
# tamsel_page(<target>) defines:
#   - the custom target `tamsel_page`, which runs `npm run build` in ui/ whenever a source of the
#     page changes and writes the result to <build>/ui/dist (each build folder has its own copy);
#   - the static library <target> holding the asset table of that folder, defining
#     `tamsel::shell::embedded_assets()` (see embed_assets.cmake);
#   - the CTest tests (label "ui"): `ui_dist` and `ui_dist_check`, the built folder's files and page
#     head and the check's refusals; `ui_types` and `ui_lint`, the suites' types and the page's lint
#     (ESLint, ui/eslint.config.js); `ui_unit`, the Vitest unit and jsdom suites (with the
#     dispatcher's command table that tools/command_table exports); `ui_e2e`, the end-to-end suite
#     driving Debian's chromium against the built folder, skipped when chromium is absent, with a
#     screenshot of each main screen in <build>/ui/screenshots.
#     Where tools/command_table is built, `ui_contract` checks ui/src/bridge/generated.ts against
#     a fresh export of it.
#
# Node and npm are needed at configure time; the page's packages (ui/node_modules, from `npm ci`)
# are checked when the page is built, so a folder configured before they were installed still
# reports what to do.
#
# Run as a script (cmake -DTAMSEL_UI_DIR=<ui> -P ui.cmake), this file is the build's check for those
# packages.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(tool vite tsc eslint)
    if(NOT EXISTS "${TAMSEL_UI_DIR}/node_modules/.bin/${tool}")
      message(FATAL_ERROR
        "The page's packages are not installed (${TAMSEL_UI_DIR}/node_modules/.bin/${tool} is "
        "missing): run npm ci in ui/ — ./dev does it")
    endif()
  endforeach()
  return()
endif()

include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/embed_assets.cmake)

# The Node range the page's tools run on is the one ui/package.json names in "engines" (npm ci
# refuses any other); a folder configured with another Node, before or without npm ci, says so
# here. The range is judged in the two forms it is written in: "^A.B.C" (that major version, at
# least A.B.C) and ">=A.B.C", joined by "||".
function(tamsel_require_node node)
  file(READ "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../ui/package.json" manifest)
  string(JSON range ERROR_VARIABLE no_range GET "${manifest}" engines node)
  if(no_range)
    message(FATAL_ERROR "ui/package.json names no Node range in engines.node")
  endif()
  execute_process(COMMAND "${node}" --version OUTPUT_VARIABLE version RESULT_VARIABLE failed
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed OR NOT version MATCHES "^v(([0-9]+)\\.[0-9]+\\.[0-9]+)")
    message(FATAL_ERROR "${node} --version did not answer a version: cannot build the page")
  endif()
  set(here ${CMAKE_MATCH_1})
  set(major ${CMAKE_MATCH_2})
  string(REPLACE "||" ";" alternatives "${range}")
  foreach(alternative IN LISTS alternatives)
    string(STRIP "${alternative}" alternative)
    if(alternative MATCHES "^\\^(([0-9]+)\\.[0-9]+\\.[0-9]+)$")
      if(major EQUAL CMAKE_MATCH_2 AND here VERSION_GREATER_EQUAL CMAKE_MATCH_1)
        return()
      endif()
    elseif(alternative MATCHES "^>=([0-9]+\\.[0-9]+\\.[0-9]+)$")
      if(here VERSION_GREATER_EQUAL CMAKE_MATCH_1)
        return()
      endif()
    else()
      message(FATAL_ERROR "ui/package.json's Node range ${range} has a form this check does not "
        "read (${alternative})")
    endif()
  endforeach()
  message(FATAL_ERROR "The page's build needs Node ${range}; ${node} is ${version}")
endfunction()

function(tamsel_page target)
  find_program(TAMSEL_NODE node)
  find_program(TAMSEL_NPM npm)
  if(NOT TAMSEL_NODE OR NOT TAMSEL_NPM)
    message(FATAL_ERROR "node and npm are needed to build the page (./dev installs them)")
  endif()
  tamsel_require_node("${TAMSEL_NODE}")

  cmake_path(SET ui NORMALIZE "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../ui")
  set(dist "${CMAKE_BINARY_DIR}/ui/dist")
  set(stamp "${CMAKE_BINARY_DIR}/ui/page.stamp")
  # The page names the web site of the build's apex domain; a change of it rebuilds the page.
  set(apex_file "${CMAKE_BINARY_DIR}/ui/apex-domain.txt")
  file(CONFIGURE OUTPUT "${apex_file}" CONTENT "${TAMSEL_APEX_DOMAIN}\n")

  # Everything the page's build reads from the source tree; the glob is re-checked at each build,
  # so a new source file is picked up without reconfiguring.
  # The shell's injected scripts are type-checked with the page, so they count as its inputs.
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${ui}/src/*" "${ui}/public/*"
    "${ui}/../src/shell/scripts/*")
  list(APPEND inputs "${ui}/index.html" "${ui}/vite.config.ts" "${ui}/tsconfig.json"
    "${ui}/package.json" "${ui}/package-lock.json" "${apex_file}")

  # Vite refuses a second build of the same project while one runs; build folders each write their
  # own output folder and share nothing else that a build writes, so they may build at once.
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DTAMSEL_UI_DIR=${ui}" -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMAND "${CMAKE_COMMAND}" -E env "TAMSEL_APEX_DOMAIN=${TAMSEL_APEX_DOMAIN}"
            "${TAMSEL_NPM}" run --silent build --
            --outDir "${dist}" --emptyOutDir --logLevel warn --bypass-lock
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    WORKING_DIRECTORY "${ui}"
    DEPENDS ${inputs}
    COMMENT "Building the page into ${dist}"
    VERBATIM)
  add_custom_target(tamsel_page DEPENDS "${stamp}")

  tamsel_embed_assets(${target} "${dist}" DEPENDS tamsel_page "${stamp}")

  # The built folder's check, and the check's own refusals on damaged copies of it.
  add_test(NAME ui_dist COMMAND "${TAMSEL_NODE}" "${ui}/scripts/check-dist.mjs" "${dist}")
  add_test(NAME ui_dist_check COMMAND "${TAMSEL_NODE}" "${ui}/scripts/check-dist.test.mjs" "${dist}")
  set_tests_properties(ui_dist ui_dist_check PROPERTIES LABELS ui)

  # The page's build checks its own sources; the suites are checked here, against Node's types.
  add_test(NAME ui_types
    COMMAND "${TAMSEL_NODE}" "${ui}/node_modules/typescript/bin/tsc" --noEmit -p tsconfig.test.json
    WORKING_DIRECTORY "${ui}")
  set_tests_properties(ui_types PROPERTIES LABELS ui)

  # The lint over the sources, the suites and the scripts; a warning fails it as an error does.
  add_test(NAME ui_lint
    COMMAND "${TAMSEL_NODE}" "${ui}/node_modules/eslint/bin/eslint.js" --max-warnings 0 .
    WORKING_DIRECTORY "${ui}")
  set_tests_properties(ui_lint PROPERTIES LABELS ui)

  # Vitest's own summary is no format CI reads, so each suite is one CTest test that fails when any
  # of its cases does. Each build folder keeps its own Vitest cache.
  add_test(NAME ui_unit
    COMMAND "${TAMSEL_NODE}" "${ui}/node_modules/vitest/vitest.mjs" run --config vitest.config.ts
    WORKING_DIRECTORY "${ui}")
  set_tests_properties(ui_unit PROPERTIES LABELS ui ENVIRONMENT
    "TAMSEL_COMMAND_TABLE=${CMAKE_BINARY_DIR}/ui/command-table.json;TAMSEL_VITEST_CACHE=${CMAKE_BINARY_DIR}/ui/vitest-cache/unit")

  add_test(NAME ui_e2e
    COMMAND "${TAMSEL_NODE}" "${ui}/scripts/run-e2e.mjs" "${dist}" "${CMAKE_BINARY_DIR}/ui/screenshots"
    WORKING_DIRECTORY "${ui}")
  # The longest suite of its build starts first, so the others run beside it.
  set_tests_properties(ui_e2e PROPERTIES LABELS ui SKIP_RETURN_CODE 77 COST 1000 ENVIRONMENT
    "TAMSEL_APEX_DOMAIN=${TAMSEL_APEX_DOMAIN};TAMSEL_VITEST_CACHE=${CMAKE_BINARY_DIR}/ui/vitest-cache/e2e")

  # The contract's drift test: the page's generated types (ui/src/bridge/generated.ts) against a
  # fresh export of the launcher's command table and records. Only profiles that build the export
  # tool (tools/CMakeLists.txt) have it.
  if(TARGET tamsel-command-table)
    add_test(NAME ui_contract
      COMMAND "${TAMSEL_NODE}" "${ui}/scripts/check-contract.mjs" $<TARGET_FILE:tamsel-command-table>)
    set_tests_properties(ui_contract PROPERTIES LABELS ui)
  endif()
endfunction()
