# Cross build for 32-bit Windows with MinGW-w64 (posix threads): the build that
# matches the 32-bit LCD libraries most keyboards' software installs.
set(TAVOLIR_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
