# Installation (GNUInstallDirs): the programs in bin/ and nothing else there, the
# library in <libdir>, the reference module in <libdir>/vccbs/addons/vccsdk/
# (modules/vccsdk), the system's vccsdk.conf in <sysconfdir>/vccbs/, manual pages
# and bash completions: the "runtime" component. The public headers, a CMake
# package configuration (find_package(vccbs CONFIG) gives vccbs::vccbs) and a
# pkg-config file: the "development" component. CPack makes a Debian package of
# each (cmake/VccbsDebian.cmake).
include(CMakePackageConfigHelpers)

# The public headers need C++17: the package says so to every user.
target_compile_features(vccbs INTERFACE cxx_std_17)

install(TARGETS vccbs EXPORT vccbsTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES
  "${PROJECT_SOURCE_DIR}/include/vccbs/vccbs.h"
  "${PROJECT_SOURCE_DIR}/include/vccbs/handler.h"
  "${PROJECT_SOURCE_DIR}/include/vccbs/mutable_string.h"
  "${PROJECT_BINARY_DIR}/include/vccbs/vccbs_export.h"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vccbs COMPONENT development)

set(VCCBS_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/vccbs")
install(EXPORT vccbsTargets NAMESPACE vccbs:: DESTINATION "${VCCBS_CMAKE_DIR}" COMPONENT development)
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/vccbsConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/vccbsConfig.cmake" INSTALL_DESTINATION "${VCCBS_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/vccbsConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/vccbsConfig.cmake" "${PROJECT_BINARY_DIR}/vccbsConfigVersion.cmake"
  DESTINATION "${VCCBS_CMAKE_DIR}" COMPONENT development)

# The prefix is found from the file's own place, so the package can be installed
# or moved anywhere (cmake --install --prefix, DESTDIR).
file(RELATIVE_PATH VCCBS_PC_PREFIX_FROM_PCDIR "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" VCCBS_PC_PREFIX_FROM_PCDIR "${VCCBS_PC_PREFIX_FROM_PCDIR}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/vccbs.pc.in" "${PROJECT_BINARY_DIR}/vccbs.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/vccbs.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT development)

# Manual pages (mdoc; the places of the install written in) and bash completions.
if(IS_ABSOLUTE "${VCCBS_INSTALL_CONFDIR}")
  set(VCCBS_FULL_CONFDIR "${VCCBS_INSTALL_CONFDIR}")
else()
  set(VCCBS_FULL_CONFDIR "${CMAKE_INSTALL_PREFIX}/${VCCBS_INSTALL_CONFDIR}")
endif()
set(VCCBS_FULL_MODULEDIR "${CMAKE_INSTALL_PREFIX}/${VCCBS_INSTALL_MODULEDIR}")
# Installed compressed (gzip -9n, as Debian's policy asks), where gzip is found.
find_program(VCCBS_GZIP gzip)
foreach(page IN ITEMS vccbs.1 vccbs-pack.1 vccsdk.conf.5)
  configure_file("${PROJECT_SOURCE_DIR}/docs/man/${page}.in" "${PROJECT_BINARY_DIR}/man/${page}" @ONLY)
  set(file "${PROJECT_BINARY_DIR}/man/${page}")
  if(VCCBS_GZIP)
    execute_process(COMMAND "${VCCBS_GZIP}" -9nkf "${file}" RESULT_VARIABLE gzip_rc)
    if(gzip_rc EQUAL 0)
      set(file "${file}.gz")
    endif()
  endif()
  string(REGEX REPLACE ".*\\." "" section "${page}")
  install(FILES "${file}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}" COMPONENT runtime)
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/tools/completion/vccbs" "${PROJECT_SOURCE_DIR}/tools/completion/vccbs-pack"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" COMPONENT runtime)

if(NOT WIN32)
  include(VccbsDebian)
endif()
