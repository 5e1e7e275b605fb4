# Running the Windows test executables under Wine from CTest.
#
# One persistent wineserver serves the whole CTest run: a setup fixture starts it
# ("wineserver -p") and prepares a fresh prefix in the build tree ("wineboot"), a
# cleanup fixture stops it ("wineserver -k"). Every server command runs with its
# input and output on /dev/null, so that no helper process of Wine keeps CTest's
# pipe open (which would cost seconds per test).
#
# Included by the top-level CMakeLists.txt in a cross build; also run as a script:
#   cmake -DVCCBS_WINE_ACTION=setup|cleanup -DVCCBS_WINE_LOADER=... -DVCCBS_WINESERVER=...
#         -DVCCBS_WINEPREFIX=... -P VccbsWine.cmake

function(_vccbs_wine_run)
  execute_process(COMMAND ${ARGN}
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
    RESULT_VARIABLE rc)
  set(_vccbs_wine_rc "${rc}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  set(ENV{WINEPREFIX} "${VCCBS_WINEPREFIX}")
  set(ENV{WINEDEBUG} "-all")
  if(VCCBS_WINE_ACTION STREQUAL "setup")
    # A server left over from an interrupted run would hold the old prefix.
    _vccbs_wine_run("${VCCBS_WINESERVER}" -k)
    file(REMOVE_RECURSE "${VCCBS_WINEPREFIX}")
    file(MAKE_DIRECTORY "${VCCBS_WINEPREFIX}")
    _vccbs_wine_run("${VCCBS_WINESERVER}" -p)
    if(NOT _vccbs_wine_rc EQUAL 0)
      message(FATAL_ERROR "wineserver -p failed (${_vccbs_wine_rc})")
    endif()
    _vccbs_wine_run("${VCCBS_WINE_LOADER}" wineboot -i)
    if(NOT _vccbs_wine_rc EQUAL 0)
      message(FATAL_ERROR "wineboot failed (${_vccbs_wine_rc})")
    endif()
    message(STATUS "Wine prefix ready: ${VCCBS_WINEPREFIX}")
  elseif(VCCBS_WINE_ACTION STREQUAL "cleanup")
    _vccbs_wine_run("${VCCBS_WINESERVER}" -k)
    message(STATUS "wineserver stopped")
  else()
    message(FATAL_ERROR "unknown VCCBS_WINE_ACTION '${VCCBS_WINE_ACTION}'")
  endif()
  return()
endif()

include_guard(GLOBAL)

set(VCCBS_WINE_LOADER "${CMAKE_CROSSCOMPILING_EMULATOR}")
if(NOT VCCBS_WINE_LOADER)
  set(VCCBS_WINE_LOADER /usr/lib/wine/wine64)
endif()
find_program(VCCBS_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(VCCBS_WINESERVER NAMES wineserver64 wineserver)
if(NOT VCCBS_WINESERVER)
  message(FATAL_ERROR "wineserver not found (package wine64)")
endif()
set(VCCBS_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of the test runs")
# The command that runs a test executable (vccbs_add_test): the loader through
# wine-test.sh, which starts again a start that Wine ended with no output at all.
set(VCCBS_WINE_TEST_LAUNCHER bash "${CMAKE_CURRENT_LIST_DIR}/wine-test.sh" "${VCCBS_WINE_LOADER}")
set(VCCBS_WINE_ENVIRONMENT "WINEPREFIX=${VCCBS_WINEPREFIX}" "WINEDEBUG=-all")

set(_vccbs_wine_args
  -DVCCBS_WINE_LOADER=${VCCBS_WINE_LOADER}
  -DVCCBS_WINESERVER=${VCCBS_WINESERVER}
  -DVCCBS_WINEPREFIX=${VCCBS_WINEPREFIX}
  -P "${CMAKE_CURRENT_LIST_FILE}")
add_test(NAME vccbs_wine_setup COMMAND ${CMAKE_COMMAND} -DVCCBS_WINE_ACTION=setup ${_vccbs_wine_args})
add_test(NAME vccbs_wine_cleanup COMMAND ${CMAKE_COMMAND} -DVCCBS_WINE_ACTION=cleanup ${_vccbs_wine_args})
set_tests_properties(vccbs_wine_setup PROPERTIES
  FIXTURES_SETUP vccbs_wine ENVIRONMENT "${VCCBS_WINE_ENVIRONMENT}" TIMEOUT 120)
set_tests_properties(vccbs_wine_cleanup PROPERTIES
  FIXTURES_CLEANUP vccbs_wine ENVIRONMENT "${VCCBS_WINE_ENVIRONMENT}" TIMEOUT 60)

# vccbs_wine_test_properties(<test>): the test runs in the shared prefix, with the
# persistent server up. The variables go through ENVIRONMENT_MODIFICATION, so a
# test may still set its own ENVIRONMENT.
# All tests share the prefix's registry, and every test that starts the library
# reads it (the switch decision, the install location, ...), so a value written
# by one test would change what another sees: the Wine tests take turns on the
# registry lock that the tests writing it hold.
function(vccbs_wine_test_properties test)
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED vccbs_wine)
  get_test_property(${test} RESOURCE_LOCK locks)
  if(NOT locks OR NOT "wine_registry" IN_LIST locks)
    set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK wine_registry)
  endif()
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
    "WINEPREFIX=set:${VCCBS_WINEPREFIX}" "WINEDEBUG=set:-all")
endfunction()
