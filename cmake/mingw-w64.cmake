# Cross build for 64-bit Windows with MinGW-w64. The posix-thread variant of the
# compiler is required: the win32-thread one has no std::thread or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVOLIR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVOLIR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVOLIR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVOLIR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVOLIR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine runs the test programs when CMake or CTest needs to.
find_program(TAVOLIR_WINE wine)
if(TAVOLIR_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVOLIR_WINE})
endif()
