# Third-party dependencies: Crypto++, SQLite, GoogleTest, Google Benchmark.
include_guard(GLOBAL)

if(WIN32)
  # Crypto++ and the SQLite amalgamation for MinGW are built from Debian's source
  # packages into a cache folder outside the work tree (scripts/build-mingw-deps.sh).
  set(VCCBS_MINGW_DEPS "" CACHE PATH "Folder with the MinGW builds of Crypto++ and SQLite")
  if(NOT VCCBS_MINGW_DEPS OR NOT EXISTS "${VCCBS_MINGW_DEPS}/cryptopp/lib/libcryptopp.a")
    message(FATAL_ERROR "VCCBS_MINGW_DEPS must name the folder made by scripts/build-mingw-deps.sh")
  endif()
  add_library(vccbs_cryptopp STATIC IMPORTED GLOBAL)
  set_target_properties(vccbs_cryptopp PROPERTIES
    IMPORTED_LOCATION "${VCCBS_MINGW_DEPS}/cryptopp/lib/libcryptopp.a"
    INTERFACE_INCLUDE_DIRECTORIES "${VCCBS_MINGW_DEPS}/cryptopp/include")
  add_library(vccbs_sqlite3 STATIC "${VCCBS_MINGW_DEPS}/sqlite/sqlite3.c")
  target_include_directories(vccbs_sqlite3 PUBLIC "${VCCBS_MINGW_DEPS}/sqlite")
  target_compile_definitions(vccbs_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
  target_compile_options(vccbs_sqlite3 PRIVATE -w)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
  # Crypto++'s archive when there is one (Debian's is position-independent), as
  # the Windows build links it: the library then carries only the parts it uses
  # and resolves them when it is linked, where the shared Crypto++ cost every
  # process about ten thousand symbol lookups at start-up. The library exports
  # none of its symbols (src/CMakeLists.txt).
  find_library(VCCBS_CRYPTOPP_ARCHIVE NAMES libcrypto++.a HINTS ${CRYPTOPP_LIBRARY_DIRS})
  if(VCCBS_CRYPTOPP_ARCHIVE)
    add_library(vccbs_cryptopp STATIC IMPORTED GLOBAL)
    set_target_properties(vccbs_cryptopp PROPERTIES IMPORTED_LOCATION "${VCCBS_CRYPTOPP_ARCHIVE}")
    if(CRYPTOPP_INCLUDE_DIRS)
      set_target_properties(vccbs_cryptopp PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${CRYPTOPP_INCLUDE_DIRS}")
    endif()
  else()
    add_library(vccbs_cryptopp INTERFACE IMPORTED GLOBAL)
    target_link_libraries(vccbs_cryptopp INTERFACE PkgConfig::CRYPTOPP)
  endif()
  find_package(SQLite3 REQUIRED)
  add_library(vccbs_sqlite3 INTERFACE IMPORTED GLOBAL)
  target_link_libraries(vccbs_sqlite3 INTERFACE SQLite::SQLite3)
endif()

find_package(Threads REQUIRED)

if(VCCBS_BUILD_TESTS)
  # GoogleTest from Debian's sources, built with this build's compiler and flags
  # (the same sources serve the native and the MinGW build).
  set(VCCBS_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources")
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory("${VCCBS_GTEST_SOURCE}" "${CMAKE_BINARY_DIR}/_deps/googletest" EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gmock ALIAS gmock)
  endif()
endif()

if(VCCBS_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
