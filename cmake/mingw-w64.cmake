# Cross build for Windows with MinGW-w64: 64-bit unless the including toolchain
# file asked for the 32-bit compiler first. The posix-thread variant of the
# compiler is required: the win32-thread one has no std::thread or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT TAVOLIR_MINGW_PREFIX)
    set(TAVOLIR_MINGW_PREFIX x86_64-w64-mingw32)
    set(CMAKE_SYSTEM_PROCESSOR x86_64)
endif()

set(CMAKE_C_COMPILER ${TAVOLIR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVOLIR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVOLIR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVOLIR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine runs the test programs when CMake or CTest needs to (64-bit ones only:
# 32-bit programs cannot run on every machine that builds them).
find_program(TAVOLIR_WINE wine)
if(TAVOLIR_WINE AND CMAKE_SYSTEM_PROCESSOR STREQUAL x86_64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVOLIR_WINE})
endif()
