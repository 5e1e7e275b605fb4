# Driver (cmake -P): installs the build into a fresh prefix, then looks in the
# installed libvccbs.so / vccbs.dll for the test switches and the trust-check
# hook, by symbol and by the text only the switches' code holds. The same look
# into the tests' archive must find them, so that the check cannot pass by
# looking at nothing.
set(symbol_pattern "[Tt]estSwitches|TrustCheckForTests|g_trustCheck")
set(text_marker "creation failed on purpose")

# grep reads a large binary, or nm's list of it, in a fraction of the time that
# CMake's own regular expressions take.
find_program(GREP grep REQUIRED)

# The lines of nm's list that name a hook; out_size: whether nm listed anything.
function(symbols file out)
  execute_process(COMMAND "${NM}" -C "${file}" OUTPUT_VARIABLE all ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -C ${file} failed (${rc}): ${err}")
  endif()
  execute_process(COMMAND "${NM}" -C "${file}" COMMAND "${GREP}" -E "${symbol_pattern}"
    OUTPUT_VARIABLE found ERROR_QUIET)
  string(LENGTH "${all}" size)
  set(${out} "${found}" PARENT_SCOPE)
  set(${out}_size ${size} PARENT_SCOPE)
endfunction()

function(marker file out)
  execute_process(COMMAND "${GREP}" -a -c "${text_marker}" "${file}" OUTPUT_VARIABLE count
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(count GREATER 0)
    set(${out} "the text \"${text_marker}\"" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# The tests' archive has them.
symbols("${TEST_ARCHIVE}" archive_symbols)
marker("${TEST_ARCHIVE}" archive_marker)
if(NOT archive_symbols OR NOT archive_marker)
  message(FATAL_ERROR "the tests' archive ${TEST_ARCHIVE} shows no test hooks: the check looks for the wrong names")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}):\n${out}")
endif()
file(GLOB_RECURSE libraries "${WORK_DIR}/prefix/*libvccbs.so*" "${WORK_DIR}/prefix/*vccbs.dll")
set(checked 0)
foreach(library IN LISTS libraries)
  if(IS_SYMLINK "${library}")
    continue()
  endif()
  symbols("${library}" found)
  marker("${library}" text)
  if(found OR text)
    message(FATAL_ERROR "${library} holds test hooks:\n${found}\n${text}")
  endif()
  if(found_size EQUAL 0)
    message(STATUS "${library}: no symbol table; checked by its text alone")
  endif()
  math(EXPR checked "${checked} + 1")
  message(STATUS "${library}: no test switches, no trust-check hook")
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no installed libvccbs.so or vccbs.dll under ${WORK_DIR}/prefix")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
