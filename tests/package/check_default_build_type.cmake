# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P check_default_build_type.cmake
# Configures the project without a build type and checks that it builds Release.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}"
                -DVCCBS_BUILD_TESTS=OFF RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure failed (${rc}):\n${out}")
endif()
file(STRINGS "${WORK_DIR}/CMakeCache.txt" type REGEX "^CMAKE_BUILD_TYPE:")
file(REMOVE_RECURSE "${WORK_DIR}")
if(NOT type MATCHES "=Release$")
  message(FATAL_ERROR "a configure without a build type gave ${type}")
endif()
