# Run as a script after a production launcher is linked:
#   cmake -DBINARY=<tamsel-launcher> -P assert_no_automation.cmake
# Fails the build when the binary holds anything of the window's automation for WebDriver: a
# call into WebKit's automation API (its symbols name it), the signals that hand a web view to a
# driver's session, or the argument that switches it on. Devnet builds have all of them.
if(NOT BINARY OR NOT EXISTS "${BINARY}")
  message(FATAL_ERROR "assert_no_automation: no binary given (-DBINARY=...)")
endif()
file(STRINGS "${BINARY}" found LIMIT_COUNT 5
  REGEX "[Aa][Uu][Tt][Oo][Mm][Aa][Tt][Ii][Oo][Nn]|create-web-view|[Ww]eb[Dd]river")
if(found)
  list(JOIN found "\n  " shown)
  message(FATAL_ERROR "${BINARY} is a production build but holds automation for WebDriver:\n  ${shown}")
endif()
