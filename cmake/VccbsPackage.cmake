# Installation: the library, its public headers, a CMake package configuration
# (find_package(vccbs CONFIG) gives vccbs::vccbs) and a pkg-config file beside it.
include(CMakePackageConfigHelpers)

install(TARGETS vccbs EXPORT vccbsTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES
  "${PROJECT_SOURCE_DIR}/include/vccbs/vccbs.h"
  "${PROJECT_SOURCE_DIR}/include/vccbs/handler.h"
  "${PROJECT_SOURCE_DIR}/include/vccbs/mutable_string.h"
  "${PROJECT_BINARY_DIR}/include/vccbs/vccbs_export.h"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vccbs)

set(VCCBS_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/vccbs")
install(EXPORT vccbsTargets NAMESPACE vccbs:: DESTINATION "${VCCBS_CMAKE_DIR}")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/vccbsConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/vccbsConfig.cmake" INSTALL_DESTINATION "${VCCBS_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/vccbsConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/vccbsConfig.cmake" "${PROJECT_BINARY_DIR}/vccbsConfigVersion.cmake"
  DESTINATION "${VCCBS_CMAKE_DIR}")

# The prefix is found from the file's own place, so the package can be installed
# or moved anywhere (cmake --install --prefix, DESTDIR).
file(RELATIVE_PATH VCCBS_PC_PREFIX_FROM_PCDIR "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" VCCBS_PC_PREFIX_FROM_PCDIR "${VCCBS_PC_PREFIX_FROM_PCDIR}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/vccbs.pc.in" "${PROJECT_BINARY_DIR}/vccbs.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/vccbs.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
