# Driver of the package test (cmake -P): install into a fresh prefix, check the
# layout, run the installed programs as a user would, and build and run hosts
# against the install with the CMake package configuration and with pkg-config.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()
function(expect_output part)
  string(FIND "${run_output}" "${part}" at)
  if(at LESS 0)
    message(FATAL_ERROR "expected \"${part}\" in:\n${run_output}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(required include/vccbs/vccbs.h include/vccbs/handler.h include/vccbs/mutable_string.h
                 include/vccbs/vccbs_export.h)
  if(NOT EXISTS "${prefix}/${required}")
    message(FATAL_ERROR "not installed: ${required}")
  endif()
endforeach()
file(GLOB_RECURSE config_files "${prefix}/*/vccbsConfig.cmake")
file(GLOB_RECURSE pc_files "${prefix}/*/vccbs.pc")
if(NOT config_files OR NOT pc_files)
  message(FATAL_ERROR "vccbsConfig.cmake or vccbs.pc not installed")
endif()
get_filename_component(pkgconfig_dir "${pc_files}" DIRECTORY)
get_filename_component(libdir "${pkgconfig_dir}" DIRECTORY)

# The layout: programs alone in bin/, the module installed with the library,
# the system's settings file, the manual pages and the completions.
file(GLOB bin_entries LIST_DIRECTORIES true RELATIVE "${prefix}/bin" "${prefix}/bin/*")
list(SORT bin_entries)
if(NOT bin_entries STREQUAL "vccbs;vccbs-pack")
  message(FATAL_ERROR "bin/ should hold the programs vccbs and vccbs-pack alone, holds: ${bin_entries}")
endif()
foreach(required "${libdir}/vccbs/addons/vccsdk/vccsdk.so" "${prefix}/etc/vccbs/vccsdk.conf"
                 "${prefix}/share/man/man1/vccbs.1.gz" "${prefix}/share/man/man1/vccbs-pack.1.gz"
                 "${prefix}/share/man/man5/vccsdk.conf.5.gz"
                 "${prefix}/share/bash-completion/completions/vccbs"
                 "${prefix}/share/bash-completion/completions/vccbs-pack")
  if(NOT EXISTS "${required}")
    message(FATAL_ERROR "not installed: ${required}")
  endif()
endforeach()
if(NOT MANDOC)
  message(FATAL_ERROR "mandoc not found (scripts/packages.txt lists it)")
endif()
foreach(page man1/vccbs.1.gz man1/vccbs-pack.1.gz man5/vccsdk.conf.5.gz)
  # Warnings and errors fail; the pages' references to each other are styles.
  run("${MANDOC}" -Tlint -W warning "${prefix}/share/man/${page}")
endforeach()
# Each tool's manual page names every command its help lists.
foreach(tool vccbs vccbs-pack)
  execute_process(COMMAND "${prefix}/bin/${tool}" --help OUTPUT_VARIABLE help)
  execute_process(COMMAND gzip -dc "${prefix}/share/man/man1/${tool}.1.gz" OUTPUT_VARIABLE page)
  # The lines under "commands:", up to the next empty line.
  string(FIND "${help}" "\ncommands:\n" start)
  string(SUBSTRING "${help}" ${start} -1 help)
  string(FIND "${help}" "\n\n" end)
  string(SUBSTRING "${help}" 0 ${end} help)
  string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" listed "${help}")
  if(NOT listed)
    message(FATAL_ERROR "${tool} --help lists no commands:\n${help}")
  endif()
  foreach(entry IN LISTS listed)
    string(STRIP "${entry}" command)
    if(NOT page MATCHES "\\.(It|Nm) Cm ${command}[\n ]")
      message(FATAL_ERROR "${tool}(1) does not name the command ${command}")
    endif()
  endforeach()
endforeach()
# vccsdk.conf(5) names every setting of the module's settings table.
file(STRINGS "${MODULE_README}" rows REGEX "^\\| `[A-Z_]+`")
execute_process(COMMAND gzip -dc "${prefix}/share/man/man5/vccsdk.conf.5.gz" OUTPUT_VARIABLE page)
if(NOT rows)
  message(FATAL_ERROR "no settings table in ${MODULE_README}")
endif()
foreach(row IN LISTS rows)
  string(REGEX MATCHALL "`[A-Z_]+`" names "${row}")
  foreach(name IN LISTS names)
    string(REPLACE "`" "" name "${name}")
    if(NOT page MATCHES "Cm ${name}[\n ]")
      message(FATAL_ERROR "vccsdk.conf(5) does not name the setting ${name}")
    endif()
  endforeach()
endforeach()
# The completions offer the installed programs' commands and options.
set(complete "source '${prefix}/share/bash-completion/completions/vccbs'
source '${prefix}/share/bash-completion/completions/vccbs-pack'
COMP_WORDS=(vccbs ''); COMP_CWORD=1; _vccbs; echo \"vccbs: \${COMPREPLY[*]}\"
COMP_WORDS=(vccbs get --); COMP_CWORD=2; _vccbs; echo \"vccbs get: \${COMPREPLY[*]}\"
COMP_WORDS=(vccbs-pack ''); COMP_CWORD=1; _vccbs_pack; echo \"vccbs-pack: \${COMPREPLY[*]}\"")
set(ENV{PATH} "${prefix}/bin:$ENV{PATH}")
file(WRITE "${WORK_DIR}/complete.sh" "${complete}\n")
run(bash "${WORK_DIR}/complete.sh")
expect_output("vccbs: get set remove")
expect_output("--table")
expect_output("vccbs-pack: set list")

# Every program runs with an empty registry, store and key store of its own.
set(ENV{VCCBS_REGISTRY} "${WORK_DIR}/registry")
set(ENV{VCCBS_KEYSTORE} "${WORK_DIR}/keys")
set(ENV{VCCSDK_STORE} "${WORK_DIR}/store")
file(MAKE_DIRECTORY "${WORK_DIR}/registry" "${WORK_DIR}/store")

# The installed host and packaging tool, as a user runs them.
run("${prefix}/bin/vccbs" set installed/key from-the-installed-host)
run("${prefix}/bin/vccbs" get installed/key)
expect_output("from-the-installed-host")
# The host names the module it runs on, the one installed with the library, and
# tells a failed store of that module from a missing module.
run("${prefix}/bin/vccbs" --version)
if(NOT run_output MATCHES "store module: [^\n]*/vccbs/addons/vccsdk/vccsdk\\.so\n")
  message(FATAL_ERROR "vccbs --version should name the installed module:\n${run_output}")
endif()
string(REPEAT "x" 2048 junk)
file(WRITE "${WORK_DIR}/broken.db" "${junk}")
set(ENV{VCCSDK_STORE} "${WORK_DIR}/broken.db")
execute_process(COMMAND "${prefix}/bin/vccbs" get installed/key RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
set(ENV{VCCSDK_STORE} "${WORK_DIR}/store")
if(NOT rc EQUAL 3 OR NOT err MATCHES "the store module is there \\([^\n]*/vccbs/addons/vccsdk/vccsdk\\.so\\)")
  message(FATAL_ERROR "a failed store of the installed module: exit ${rc}\n${err}")
endif()
run("${prefix}/bin/vccbs-pack" set "${WORK_DIR}/cfgs/product.dat" Support Installed yes)
run("${prefix}/bin/vccbs-pack" list "${WORK_DIR}/cfgs/product.dat")
expect_output("[Support]\nInstalled=yes\n")

# 1. find_package(vccbs CONFIG), the host installed in a prefix of its own.
run(${CMAKE_COMMAND} -S "${CONSUMER_SOURCE}" -B "${WORK_DIR}/cmake-build" -G "${GENERATOR}"
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_INSTALL_PREFIX=${WORK_DIR}/elsewhere")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-build")
run(${CMAKE_COMMAND} --install "${WORK_DIR}/cmake-build")
run("${WORK_DIR}/elsewhere/bin/consumer" write through-find-package)
run("${WORK_DIR}/elsewhere/bin/consumer" read through-find-package)
message(STATUS "find_package consumer: ${run_output}")

# 2. pkg-config --cflags --libs vccbs, after flags that ask for C++14.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config not found")
endif()
set(ENV{PKG_CONFIG_PATH} "${pkgconfig_dir}")
run(${PKG_CONFIG} --cflags --libs vccbs)
string(STRIP "${run_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra UNIX_COMMAND "${FLAGS}")
run(${CXX} -std=c++14 ${extra} "${CONSUMER_SOURCE}/main.cpp" ${pc_flags} "-Wl,-rpath,${libdir}"
    -o "${WORK_DIR}/consumer-pc")
run("${WORK_DIR}/consumer-pc" write through-pkg-config)
run("${WORK_DIR}/consumer-pc" read through-pkg-config)
message(STATUS "pkg-config consumer: ${run_output}")

# 3. No store module anywhere: one line names the places tried.
file(REMOVE_RECURSE "${libdir}/vccbs")
execute_process(COMMAND "${WORK_DIR}/consumer-pc" write nowhere RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "tried: [^\n]*/addons/vccsdk/vccsdk.so, [^\n]*/vccbs/addons/vccsdk/vccsdk.so")
  message(FATAL_ERROR "without a module: exit ${rc}, standard error:\n${err}")
endif()
