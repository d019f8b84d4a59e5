# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads flavour, so that
# std::thread and std::mutex exist), the C and C++ runtimes linked into each executable.
#
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/windows-mingw64.cmake
#
# Executables the build or CTest runs go through cmake/wine-run.sh, which starts them under Wine
# (/usr/lib/wine/wine64) with the build folder's own prefix, build/<profile>/wine/prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAMSEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAMSEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAMSEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAMSEL_MINGW_TRIPLET}-windres)

# Libraries and headers come from the MinGW sysroot only, never from the build machine's
# /usr/include or /usr/lib; programs (the build's own tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TAMSEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libstdc++, libgcc or winpthread DLL beside the executables.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# The prefix lives in the build folder (a try-compile's scratch folder gets one it never uses).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine)
