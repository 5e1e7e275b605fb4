# Build helpers shared by every folder of the project.
include_guard(GLOBAL)

# Sanitizers apply to everything built here (third-party sources included), so
# that instrumented and uninstrumented code never share a test process by accident.
function(vccbs_apply_sanitizers)
  if(VCCBS_SANITIZE)
    add_compile_options(-fsanitize=${VCCBS_SANITIZE} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${VCCBS_SANITIZE})
    if(VCCBS_SANITIZE MATCHES "undefined")
      add_compile_options(-fno-sanitize-recover=undefined)
    endif()
  endif()
  if(VCCBS_BUILD_FUZZ)
    # Coverage instrumentation for the fuzzers, everywhere but the fuzz drivers' main.
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endfunction()

# The project's own code builds without warnings at -Wall -Wextra on both compilers.
function(vccbs_apply_warnings)
  add_compile_options(-Wall -Wextra)
  if(VCCBS_WERROR)
    add_compile_options(-Werror)
  endif()
  # The locks' annotations (src/util/thread_annotations.h) are checked by clang,
  # and a breach stops the build whatever VCCBS_WERROR says.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-Wthread-safety -Werror=thread-safety)
  endif()
endfunction()

# vccbs_add_module(<target> OUTPUT_NAME <name> OUTPUT_DIR <dir> SOURCES ... [LIBS ...])
# A loadable module as the library finds it on disk: no "lib" prefix, the
# platform's module suffix (.so / .dll), placed in OUTPUT_DIR.
# vccbs_lean_binary(<target>): keeps what loading the target costs a process
# small on ELF platforms: sections nothing refers to are dropped (--gc-sections;
# the project's objects are compiled with -ffunction-sections -fdata-sections,
# see vccbs_lean_objects) and relative relocations are packed (DT_RELR, where the
# linker has -z pack-relative-relocs; the C library needs 2.36 or later, as on
# Debian 12). libvccbs.so goes from 3.4 to 2.1 MB, its symbol relocations from
# 1,919 to 530 (mostly Crypto++ vtables nothing uses) and its 14,608 relative
# relocations to 5,054, packed into 848 bytes. Nothing changes on Windows.
#
# With VCCBS_STATIC_CXX_RUNTIME (ELF, the default where nothing is sanitized) the
# C++ run time (libstdc++) is linked into each such binary, as every DLL of the
# Windows build already links it, and kept out of its exported symbols, so that
# a process running `vccbs get` no longer loads and relocates libstdc++.so (about
# 0.75 ms of a 3.3 ms process here). The unwinder stays the one shared libgcc_s:
# a module's handler may throw into the library, which catches it, and unwinding
# from one binary into another needs one unwinder for both. A host linked with
# the shared libstdc++ still works with the library: the types that cross the
# public header (the string type, the std::map of user data, the std::list of
# tableKeys) are header templates whose memory comes from the C heap (the string
# type's blocks from malloc, the containers' nodes from operator new, which calls
# malloc in every copy). Sanitized builds keep the shared run time (the
# sanitizers replace operator new and must see every allocation).
include(CheckLinkerFlag)
if(NOT WIN32 AND NOT APPLE)
  check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" VCCBS_HAVE_PACKED_RELOCATIONS)
  option(VCCBS_STATIC_CXX_RUNTIME "Link the GCC run time into the library, the host and the modules (ELF; not in sanitized builds)" ON)
  set(vccbs_static_cxx_runtime ${VCCBS_STATIC_CXX_RUNTIME})
  if(VCCBS_SANITIZE OR VCCBS_BUILD_FUZZ)
    set(vccbs_static_cxx_runtime OFF)
  endif()
endif()
function(vccbs_lean_objects target)
  if(NOT WIN32 AND NOT APPLE)
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  endif()
endfunction()
function(vccbs_lean_binary target)
  if(WIN32 OR APPLE)
    return()
  endif()
  vccbs_lean_objects(${target})
  target_link_options(${target} PRIVATE "LINKER:--gc-sections")
  if(VCCBS_HAVE_PACKED_RELOCATIONS)
    target_link_options(${target} PRIVATE "LINKER:-z,pack-relative-relocs")
  endif()
  if(vccbs_static_cxx_runtime)
    target_link_options(${target} PRIVATE -static-libstdc++ "LINKER:--exclude-libs,libstdc++.a")
  endif()
endfunction()

function(vccbs_add_module target)
  cmake_parse_arguments(M "" "OUTPUT_NAME;OUTPUT_DIR" "SOURCES;LIBS;DEFINES" ${ARGN})
  add_library(${target} MODULE ${M_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${M_OUTPUT_NAME}"
    LIBRARY_OUTPUT_DIRECTORY "${M_OUTPUT_DIR}"
    RUNTIME_OUTPUT_DIRECTORY "${M_OUTPUT_DIR}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/include" "${PROJECT_BINARY_DIR}/include")
  if(M_LIBS)
    target_link_libraries(${target} PRIVATE ${M_LIBS})
  endif()
  if(M_DEFINES)
    target_compile_definitions(${target} PRIVATE ${M_DEFINES})
  endif()
  vccbs_lean_binary(${target})
endfunction()

# vccbs_add_test(<name> SOURCES ... [SHARED] [LIBS ...] [LABELS ...] [DEPENDS ...]
#                [RESOURCE_LOCK ...] [TIMEOUT s])
# One GoogleTest executable in a folder of its own, <build>/tests/<name>/, so that
# the fixture modules it needs can sit beside it without colliding with others.
#  SHARED : link the shared library exactly as a host does (only the public
#           headers); otherwise link the tests' internal static archive
#           (vccbs_testing: the library with its test switches and hooks).
#  STANDALONE : link neither (tests of the test support itself).
# main() comes from vccbs_test_main: it runs a scenario when asked to
# (tests/support/scenario.h), else the tests; do not link GTest::gtest_main.
# Labels: "concurrency" marks tests that also run under ThreadSanitizer.
function(vccbs_add_test name)
  cmake_parse_arguments(T "SHARED;STANDALONE" "TIMEOUT" "SOURCES;LIBS;LABELS;DEPENDS;RESOURCE_LOCK" ${ARGN})
  set(dir "${CMAKE_BINARY_DIR}/tests/${name}")
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${dir}")
  if(T_SHARED)
    target_link_libraries(${name} PRIVATE vccbs vccbs_testsupport vccbs_test_main ${T_LIBS})
    if(WIN32)
      # The DLL beside the executable, where the loader looks first.
      add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vccbs> "${dir}/")
    endif()
  elseif(T_STANDALONE)
    target_link_libraries(${name} PRIVATE vccbs_testsupport vccbs_test_main ${T_LIBS})
  else()
    target_link_libraries(${name} PRIVATE vccbs_testing vccbs_testsupport vccbs_test_main ${T_LIBS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(DEFINED VCCBS_WINE_TEST_LAUNCHER)
    add_test(NAME ${name} COMMAND ${VCCBS_WINE_TEST_LAUNCHER} $<TARGET_FILE:${name}> WORKING_DIRECTORY "${dir}")
  else()
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY "${dir}")
  endif()
  set(labels ${T_LABELS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(labels)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  endif()
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(COMMAND vccbs_wine_test_properties)
    vccbs_wine_test_properties(${name})
  endif()
endfunction()

# vccbs_add_benchmark(<name> SOURCES ... [LIBS ...])
# A Google Benchmark executable in <build>/bench/; scripts/bench.sh runs them all.
function(vccbs_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  target_link_libraries(${name} PRIVATE vccbs_static benchmark::benchmark ${B_LIBS})
endfunction()

# vccbs_add_fuzzer(<name> SOURCES ... [LIBS ...])
# A libFuzzer target (clang) in <build>/fuzz/; the test command runs each one for a
# short bounded time. The build that enables fuzzers also sets VCCBS_SANITIZE.
function(vccbs_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE vccbs_static ${F_LIBS})
endfunction()
