# The 64-bit Windows build: MinGW-w64 x86-64, its tests run by Wine in a
# win64 prefix (cmake/mingw-w64.cmake has the rest).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DEDO_MINGW_TRIPLET x86_64-w64-mingw32)
set(DEDO_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
