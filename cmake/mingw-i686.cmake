# The 32-bit Windows build: MinGW-w64 i686, its tests run by Wine in a
# win32 prefix (cmake/mingw-w64.cmake has the rest).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DEDO_MINGW_TRIPLET i686-w64-mingw32)
set(DEDO_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
