# Toolchain for 64-bit Windows from Debian: mingw-w64 with POSIX threads and
# its zlib (packages g++-mingw-w64-x86-64-posix and libz-mingw-w64-dev).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Everything is linked in (libgcc, libstdc++, winpthread, zlib), so that
# psxpack.exe and psxpack-inspect.exe need no DLL beside them: they import
# only what every Windows has (KERNEL32, msvcrt, SHELL32).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PSXPACK_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PSXPACK_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PSXPACK_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${PSXPACK_MINGW}-windres)

# Libraries and headers from the mingw-w64 tree only; programs (wine) from
# this machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PSXPACK_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)
