# Debian packages through CPack (cpack -G DEB in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr): "vccbs", the runtime (the library, the host, the
# packaging tool, the reference module, the system's vccsdk.conf as a
# conffile, manual pages, bash completions), and "vccbs-dev", the development
# files. scripts/package-test.sh builds them, checks them with lintian and runs
# the unpacked host.
set(VCCBS_DEB_DOC "${PROJECT_BINARY_DIR}/debian-doc")
file(MAKE_DIRECTORY "${VCCBS_DEB_DOC}")
# A native package keeps a compressed changelog beside its copyright file.
configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/changelog" "${VCCBS_DEB_DOC}/changelog" COPYONLY)
if(VCCBS_GZIP)
  execute_process(COMMAND "${VCCBS_GZIP}" -9nf "${VCCBS_DEB_DOC}/changelog")
endif()
foreach(entry IN ITEMS runtime:vccbs development:vccbs-dev)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/copyright" "${VCCBS_DEB_DOC}/changelog.gz"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}" COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vccbs)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "vccbs developers <vccbs-dev@lists.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client library of a configuration service")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME vccbs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "client library of a configuration service, with its command-line tools\n"
  "The library lets a program read, write and remove configuration values in\n"
  "named tables of a configuration store, queue writes that run on a background\n"
  "thread, and read functional switches. The package holds the library, the\n"
  "reference store module (an embedded SQLite store per user, or an etcd\n"
  "cluster), the command-line host vccbs and the packaging tool vccbs-pack.")
# Control files of the runtime package: the system's vccsdk.conf is the
# administrator's (an upgrade keeps their edits); the public library's shlibs
# entry, and the ldconfig trigger instead of maintainer scripts.
set(control "${PROJECT_BINARY_DIR}/debian-control")
file(WRITE "${control}/conffiles" "${VCCBS_FULL_CONFDIR}/vccsdk.conf\n")
file(WRITE "${control}/shlibs" "libvccbs ${PROJECT_VERSION_MAJOR} vccbs (>= ${PROJECT_VERSION})\n")
file(WRITE "${control}/triggers" "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${control}/conffiles;${control}/shlibs;${control}/triggers")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME vccbs-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "vccbs (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "development files of the vccbs configuration library\n"
  "The public headers, the CMake package (find_package(vccbs CONFIG) gives\n"
  "vccbs::vccbs) and the pkg-config file of the vccbs library.")
include(CPack)
