# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model);
# test executables run under Wine through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VCCBS_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VCCBS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VCCBS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VCCBS_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VCCBS_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VCCBS_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${VCCBS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

# Nothing but system DLLs beside our own: executables link everything statically;
# DLLs and modules link the GCC run time and winpthread statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# "-static" on a DLL link picks the static GCC run time and winpthread while the
# system DLLs stay imported (MinGW's import libraries are static archives).
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CMAKE_SHARED_LINKER_FLAGS_INIT}")
