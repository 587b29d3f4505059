# What the two Windows builds share: Debian's MinGW-w64 compilers (the posix
# thread model) for DEDO_MINGW_TRIPLET, GoogleTest built from source for the
# target, and Wine as the emulator that runs the test programs in a prefix
# of DEDO_WINE_ARCH that lives in the build tree, so that a test run never
# touches ~/.wine.  Included by mingw-i686.cmake and mingw-x86_64.cmake.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${DEDO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DEDO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${DEDO_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${DEDO_MINGW_TRIPLET}-objdump CACHE FILEPATH "" FORCE)

set(CMAKE_FIND_ROOT_PATH /usr/${DEDO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs (tests, hosts) carry their C++ runtime inside, so the only DLL
# that has to sit beside them is the filter itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR
  env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEARCH=${DEDO_WINE_ARCH} WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml= wine)

set(DEDO_GTEST_FROM_SOURCE ON CACHE BOOL "" FORCE)
# The command-line tool is a Linux program; the Windows build is the filter
# and the tests that drive it.
set(DEDO_BUILD_HOST OFF CACHE BOOL "" FORCE)
