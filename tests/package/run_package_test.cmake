# Driver of the package test (cmake -P): install, then build and run the consumer
# with the CMake package configuration and with pkg-config.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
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

# The consumer runs with an empty registry, store and key store of its own.
set(ENV{VCCBS_REGISTRY} "${WORK_DIR}/registry")
set(ENV{VCCBS_KEYSTORE} "${WORK_DIR}/keys")
set(ENV{VCCSDK_STORE} "${WORK_DIR}/store")
file(MAKE_DIRECTORY "${WORK_DIR}/registry" "${WORK_DIR}/store")

# 1. find_package(vccbs CONFIG)
run(${CMAKE_COMMAND} -S "${CONSUMER_SOURCE}" -B "${WORK_DIR}/cmake-build" -G "${GENERATOR}"
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}"
    "-DCMAKE_PREFIX_PATH=${prefix}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-build")
run("${WORK_DIR}/cmake-build/consumer")
message(STATUS "find_package consumer: ${run_output}")

# 2. pkg-config --cflags --libs vccbs
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config not found")
endif()
set(ENV{PKG_CONFIG_PATH} "${pkgconfig_dir}")
run(${PKG_CONFIG} --cflags --libs vccbs)
string(STRIP "${run_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra UNIX_COMMAND "${FLAGS}")
run(${CXX} -std=c++17 ${extra} "${CONSUMER_SOURCE}/main.cpp" ${pc_flags} "-Wl,-rpath,${libdir}"
    -o "${WORK_DIR}/consumer-pc")
run("${WORK_DIR}/consumer-pc")
message(STATUS "pkg-config consumer: ${run_output}")
