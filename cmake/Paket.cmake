# Installing and packaging.
#
# `cmake --install build --prefix FOLDER` lays out one relocatable program
# folder: bin/, Info.plist (identifier and version), the .desktop file, the
# icon, the systemd user unit, man pages in English and German and the
# documentation. The update replaces such a folder as a whole.
#
# `cpack` (in the build folder) makes from it
#  - vok-remote-<version>-Linux.zip: the update image; its top level holds
#    vok-remote-<version>-Linux/ laid out exactly like the installed folder;
#  - vok-remote_<version>_<arch>.deb: the folder under /opt/vok-remote with
#    the links a Debian system expects (/usr/bin, menu entry, icon, man
#    pages, user unit). That folder is marked as managed by the package
#    manager and never replaces itself.

# The folder is the program's own (the update replaces it as a whole), so the
# default is a folder of its own, not /usr/local.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/vok-remote CACHE PATH "Program folder" FORCE)
endif()

install(TARGETS vok-remote vok-helfer RUNTIME DESTINATION bin)

configure_file(${PROJECT_SOURCE_DIR}/paket/Info.plist.in ${PROJECT_BINARY_DIR}/paket/Info.plist @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/paket/Info.plist DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/paket/vok-remote.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/paket/vok-remote.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/paket/vok-remote.service DESTINATION lib/systemd/user)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/vok-remote)

# Man pages, compressed as man expects them on Debian.
find_program(VOK_GZIP gzip REQUIRED)
set(vok_man_gz)
foreach(seite vok-remote.1 vok-helfer.1 de/vok-remote.1 de/vok-helfer.1)
  set(aus ${PROJECT_BINARY_DIR}/paket/man/${seite}.gz)
  get_filename_component(aus_ordner ${aus} DIRECTORY)
  add_custom_command(OUTPUT ${aus}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${aus_ordner}
    COMMAND ${VOK_GZIP} -9nc ${PROJECT_SOURCE_DIR}/paket/man/${seite} > ${aus}
    DEPENDS ${PROJECT_SOURCE_DIR}/paket/man/${seite} VERBATIM)
  list(APPEND vok_man_gz ${aus})
endforeach()
add_custom_target(vok_man ALL DEPENDS ${vok_man_gz})
install(FILES ${PROJECT_BINARY_DIR}/paket/man/vok-remote.1.gz ${PROJECT_BINARY_DIR}/paket/man/vok-helfer.1.gz
        DESTINATION share/man/man1)
install(FILES ${PROJECT_BINARY_DIR}/paket/man/de/vok-remote.1.gz ${PROJECT_BINARY_DIR}/paket/man/de/vok-helfer.1.gz
        DESTINATION share/man/de/man1)

set(VOK_PAKET_BETREUER "VOK Remote <vok-remote@example.org>" CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME vok-remote)
set(CPACK_PACKAGE_VENDOR "VOK Werk")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME vok-remote-${PROJECT_VERSION}-Linux)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote support: let a helper see and operate this desktop")
set(CPACK_GENERATOR ZIP DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PaketJeGenerator.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PaketDebian.cmake)
set(CPACK_VOK_QUELLEN ${PROJECT_SOURCE_DIR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VOK_PAKET_BETREUER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the window loads at run time and shlibdeps cannot see: its QML modules
# and the SVG plugin for the icons; Qt's translations for its own dialogs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtquick-templates, qml6-module-qtqml-workerscript, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "VOK Remote shows a nine-digit ID and a short password. A helper who is\n"
    "told both connects, in the home network or through a relay server, and\n"
    "after the person at the computer allows it sees the screen and operates\n"
    "mouse and keyboard. Chat, files and the clipboard travel both ways.\n"
    "Unattended access with a fixed password kept in the keyring.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
include(CPack)
