# The Debian package: cpack -G DEB in the build folder makes
# tavolir_<version>_amd64.deb with the programs, the font, the licences, the
# man page, the systemd user unit and the simulator's export script.
set(TAVOLIR_MAN_PAGE ${CMAKE_BINARY_DIR}/tavolir.1.gz)
add_custom_command(OUTPUT ${TAVOLIR_MAN_PAGE}
    COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/tavolir.1 > ${TAVOLIR_MAN_PAGE}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/tavolir.1)
add_custom_target(tavolir_man_page ALL DEPENDS ${TAVOLIR_MAN_PAGE})

install(FILES ${TAVOLIR_MAN_PAGE} DESTINATION share/man/man1)
install(FILES packaging/tavolir.service DESTINATION lib/systemd/user)
install(FILES packaging/copyright DESTINATION share/doc/tavolir)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavolir)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Tavolir developers <tavolir@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cockpit display for a flight simulator on a keyboard LCD")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tavolir receives a flight simulator's telemetry over TCP and draws flight,\n\
airfield and failure pages on the 160x43 LCD of a Logitech G15 keyboard, through\n\
g15daemon, switched with the keys under the LCD and the media keys. Also\n\
tavolir-sim (a demo flight) and tavolir-render (pages as text art or PNG).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS g15daemon)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
