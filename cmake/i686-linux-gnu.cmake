# 32-bit x86 Linux with Debian's cross compiler, linked statically and run under
# qemu-i386 user emulation (the kernel here runs no 32-bit program itself). The
# compiler's defaults are kept: x87 arithmetic, as the 32-bit Windows build has.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
find_program(TAVOLIR_QEMU_I386 qemu-i386)
if(TAVOLIR_QEMU_I386)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVOLIR_QEMU_I386})
endif()
