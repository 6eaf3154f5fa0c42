# The Windows desktop program, cross-built with MinGW-w64: tavolir.exe (one
# static executable that imports only system DLLs), the test programs of the
# Wine suite, and the release zip.
enable_language(RC)

file(GLOB TAVOLIR_WIN32_SOURCES CONFIGURE_DEPENDS src/platform/win32/*.cpp)
add_library(tavolir_win32 STATIC ${TAVOLIR_WIN32_SOURCES})
target_link_libraries(tavolir_win32 PUBLIC tavolir_engine ws2_32)
target_compile_definitions(tavolir_win32 PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

file(GLOB TAVOLIR_WINDOWS_APP_SOURCES CONFIGURE_DEPENDS src/app/windows/*.cpp)
if(TAVOLIR_WINDOWS_APP_SOURCES)
    add_executable(tavolir WIN32 ${TAVOLIR_WINDOWS_APP_SOURCES} src/app/windows/tavolir.rc)
    target_link_libraries(tavolir PRIVATE tavolir_win32 comctl32 shell32 gdi32 user32)
    target_link_options(tavolir PRIVATE -static -s)
    set_source_files_properties(src/app/windows/tavolir.rc PROPERTIES
        OBJECT_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/app/windows/tavolir.ico)
    target_compile_definitions(tavolir PRIVATE
        TAVOLIR_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
        TAVOLIR_VERSION_MINOR=${PROJECT_VERSION_MINOR}
        TAVOLIR_VERSION_PATCH=${PROJECT_VERSION_PATCH})
    # The font is looked up next to the executable.
    add_custom_command(TARGET tavolir POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different
            ${CMAKE_CURRENT_SOURCE_DIR}/fonts/wine-tahoma-9.bdf $<TARGET_FILE_DIR:tavolir>)

    install(TARGETS tavolir RUNTIME DESTINATION .)
    install(FILES fonts/wine-tahoma-9.bdf fonts/COPYING.LGPL-2.1 DESTINATION .)
    install(FILES fonts/README.md DESTINATION . RENAME FONT.md)
    install(FILES LICENSE src/app/windows/README-windows.txt DESTINATION .)
    # The MinGW-w64 runtime and winpthreads are linked in; their notices go along.
    install(FILES /usr/share/doc/mingw-w64-common/copyright DESTINATION .
        RENAME LICENSE.mingw-w64.txt OPTIONAL)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_NAME tavolir)
    set(CPACK_PACKAGE_FILE_NAME tavolir-windows)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
    include(CPack)
endif()

if(TAVOLIR_TESTS)
    # The vendor library's test double and the input helper: test-only, built
    # into their own folder so that nothing next to tavolir.exe loads them.
    set(tavolir_win_tests_dir ${CMAKE_BINARY_DIR}/tests)
    add_library(lglcd_stub SHARED tests/windows/lglcd_stub/lglcd_stub.cpp)
    set_target_properties(lglcd_stub PROPERTIES PREFIX "" OUTPUT_NAME lgLcdLibWrapper
        RUNTIME_OUTPUT_DIRECTORY ${tavolir_win_tests_dir}/stub
        ARCHIVE_OUTPUT_DIRECTORY ${tavolir_win_tests_dir}/stub)
    add_library(lglcd_stub_decorated SHARED tests/windows/lglcd_stub/lglcd_stub.cpp
        tests/windows/lglcd_stub/lglcd_stub_decorated.def)
    target_compile_definitions(lglcd_stub_decorated PRIVATE LGLCD_STUB_DEF_EXPORTS)
    set_target_properties(lglcd_stub_decorated PROPERTIES PREFIX "" OUTPUT_NAME lgLcdLibWrapper
        RUNTIME_OUTPUT_DIRECTORY ${tavolir_win_tests_dir}/stub-decorated
        ARCHIVE_OUTPUT_DIRECTORY ${tavolir_win_tests_dir}/stub-decorated)
    add_executable(sendkeys tests/windows/sendkeys/sendkeys.cpp)
    set_target_properties(sendkeys PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${tavolir_win_tests_dir})
    target_link_libraries(sendkeys PRIVATE shell32)
    foreach(target lglcd_stub lglcd_stub_decorated sendkeys)
        target_link_options(${target} PRIVATE -static)
    endforeach()
endif()
