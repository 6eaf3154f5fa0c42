# The Windows desktop program, cross-built with MinGW-w64: one static
# executable that imports only system DLLs (tavolir.exe from the 32-bit build,
# tavolir64.exe from the 64-bit one: each loads only an LCD library of its own
# bitness), the test programs of the Wine suite, and the release zip.
enable_language(RC)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(tavolir_exe_name tavolir64)
else()
    set(tavolir_exe_name tavolir)
endif()

file(GLOB TAVOLIR_WIN32_SOURCES CONFIGURE_DEPENDS src/platform/win32/*.cpp)
add_library(tavolir_win32 STATIC ${TAVOLIR_WIN32_SOURCES})
target_link_libraries(tavolir_win32 PUBLIC tavolir_engine ws2_32 shell32 ole32 uuid)
target_compile_definitions(tavolir_win32 PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# The browser view's server (Boost.Asio/Beast, header-only) on a thread of its
# own. Only Debian's boost/ folder is handed to the cross compiler, through a
# folder holding a link to it: the rest of /usr/include is Linux's.
set(tavolir_boost_dir ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${tavolir_boost_dir})
if(NOT EXISTS ${tavolir_boost_dir}/boost)
    file(CREATE_LINK /usr/include/boost ${tavolir_boost_dir}/boost SYMBOLIC)
endif()
file(GLOB TAVOLIR_WEB_SOURCES CONFIGURE_DEPENDS src/app/web/*.cpp)
# /frame.png through the Windows Imaging Component (ole32 and static GUIDs only).
add_library(tavolir_web STATIC ${TAVOLIR_WEB_SOURCES} ${TAVOLIR_WEB_PAGE_CPP}
    src/platform/png/lcd_png_wic.cpp)
target_include_directories(tavolir_web SYSTEM PUBLIC ${tavolir_boost_dir})
target_compile_definitions(tavolir_web PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
target_link_libraries(tavolir_web PUBLIC tavolir_engine tavolir_win32 ws2_32 mswsock ole32 uuid)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # g++ 12 for i686 reports a false array-bounds finding inside Beast's
    # inflate tables (boost/beast/zlib), code the view never runs (no
    # per-message compression is offered).
    target_compile_options(tavolir_web PRIVATE -Wno-array-bounds)
endif()

file(GLOB TAVOLIR_WINDOWS_APP_SOURCES CONFIGURE_DEPENDS src/app/windows/*.cpp)
if(TAVOLIR_WINDOWS_APP_SOURCES)
    add_executable(tavolir WIN32 ${TAVOLIR_WINDOWS_APP_SOURCES} src/app/windows/tavolir.rc)
    set_target_properties(tavolir PROPERTIES OUTPUT_NAME ${tavolir_exe_name})
    target_link_libraries(tavolir PRIVATE tavolir_win32 tavolir_web tavolir_install comctl32 shell32
        gdi32 user32)
    target_link_options(tavolir PRIVATE -static -s)
    set_source_files_properties(src/app/windows/tavolir.rc PROPERTIES
        OBJECT_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/app/windows/tavolir.ico;${CMAKE_CURRENT_SOURCE_DIR}/src/app/windows/tavolir.manifest")
    target_compile_definitions(tavolir PRIVATE
        TAVOLIR_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
        TAVOLIR_VERSION_MINOR=${PROJECT_VERSION_MINOR}
        TAVOLIR_VERSION_PATCH=${PROJECT_VERSION_PATCH})
    # The font is looked up next to the executable, and the window's link
    # opens the readme there.
    add_custom_command(TARGET tavolir POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different
            ${CMAKE_CURRENT_SOURCE_DIR}/fonts/wine-tahoma-9.bdf
            ${CMAKE_CURRENT_SOURCE_DIR}/src/app/windows/README-windows.txt
            $<TARGET_FILE_DIR:tavolir>)
    # And the export script beside it, in export\ as in the zip.
    add_custom_command(TARGET tavolir POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_CURRENT_SOURCE_DIR}/export
            $<TARGET_FILE_DIR:tavolir>/export)

    # The release zip holds both programs; it is made by the 64-bit build from
    # the 32-bit build's tavolir.exe (cmake --build --preset mingw32 first).
    install(TARGETS tavolir RUNTIME DESTINATION .)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(TAVOLIR_WIN32_EXE ${CMAKE_CURRENT_SOURCE_DIR}/build/mingw32/tavolir.exe CACHE FILEPATH
            "The 32-bit tavolir.exe that goes into the release zip")
        install(CODE "
            if(NOT EXISTS \"${TAVOLIR_WIN32_EXE}\")
                message(FATAL_ERROR \"The zip needs the 32-bit ${TAVOLIR_WIN32_EXE}: \"
                    \"build it first with cmake --preset mingw32 && cmake --build --preset mingw32\")
            endif()")
        install(PROGRAMS ${TAVOLIR_WIN32_EXE} DESTINATION .)
    endif()
    install(FILES fonts/wine-tahoma-9.bdf fonts/COPYING.LGPL-2.1 DESTINATION .)
    install(FILES fonts/README.md DESTINATION . RENAME FONT.md)
    install(FILES LICENSE src/app/windows/README-windows.txt DESTINATION .)
    # The simulator's export script and its settings, for the Saved Games folder.
    install(FILES export/TavolirExport.lua export/TavolirExportSettings.lua DESTINATION export)
    # The MinGW-w64 runtime and winpthreads are linked in; their notices go along.
    install(FILES /usr/share/doc/mingw-w64-common/copyright DESTINATION .
        RENAME LICENSE.mingw-w64.txt OPTIONAL)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(CPACK_GENERATOR ZIP)
        set(CPACK_PACKAGE_NAME tavolir)
        set(CPACK_PACKAGE_FILE_NAME tavolir-windows)
        set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
        set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
        include(CPack)
    endif()
endif()

if(TAVOLIR_TESTS)
    # The test programs are built into their own folder, so that nothing next
    # to the program loads them. The vendor library's test double is built by
    # the 32-bit build too: there it exports the decorated names a 32-bit
    # library has (lgLcdInit@0 ...), and it is the library of the wrong bitness
    # next to tavolir64.exe in the Wine tests.
    set(tavolir_win_tests_dir ${CMAKE_BINARY_DIR}/tests)
    add_library(lglcd_stub SHARED tests/windows/lglcd_stub/lglcd_stub.cpp)
    set_target_properties(lglcd_stub PROPERTIES PREFIX "" OUTPUT_NAME lgLcdLibWrapper
        RUNTIME_OUTPUT_DIRECTORY ${tavolir_win_tests_dir}/stub
        ARCHIVE_OUTPUT_DIRECTORY ${tavolir_win_tests_dir}/stub)
    target_link_options(lglcd_stub PRIVATE -static)
endif()

if(TAVOLIR_TESTS AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    # The 64-bit stub under the 32-bit names, and the input helper: both for
    # the Wine suite, which runs 64-bit programs only.
    add_library(lglcd_stub_decorated SHARED tests/windows/lglcd_stub/lglcd_stub.cpp
        tests/windows/lglcd_stub/lglcd_stub_decorated.def)
    target_compile_definitions(lglcd_stub_decorated PRIVATE LGLCD_STUB_DEF_EXPORTS)
    set_target_properties(lglcd_stub_decorated PROPERTIES PREFIX "" OUTPUT_NAME lgLcdLibWrapper
        RUNTIME_OUTPUT_DIRECTORY ${tavolir_win_tests_dir}/stub-decorated
        ARCHIVE_OUTPUT_DIRECTORY ${tavolir_win_tests_dir}/stub-decorated)
    add_executable(sendkeys tests/windows/sendkeys/sendkeys.cpp)
    set_target_properties(sendkeys PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${tavolir_win_tests_dir})
    target_link_libraries(sendkeys PRIVATE shell32)
    foreach(target lglcd_stub_decorated sendkeys)
        target_link_options(${target} PRIVATE -static)
    endforeach()
endif()
