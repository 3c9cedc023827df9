# The packages a user installs: `make package` gives a Debian package (.deb) of what
# `cmake --install` installs; `make windows-package` a zip of the Windows programs. The facts
# come from the project (name, version) and from the programs themselves: dpkg-shlibdeps finds
# the libraries the .deb depends on.
set(CPACK_PACKAGE_NAME upgrade-utility)
set(CPACK_PACKAGE_VENDOR "The upgrade-utility developers")
set(CPACK_PACKAGE_CONTACT "The upgrade-utility developers <upgrade-utility@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upgrade a device's firmware over a serial port")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "upgrade-utility-${PROJECT_VERSION}-windows-x64")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    include(CPack)
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(UPGRADE_DEB_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/packaging/postinst)
# The long description; CPack puts the summary above it as the synopsis, indents each line and
# marks the empty line between paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Sends a firmware image to a device over a serial port with the sending side
of YMODEM (CRC-16, 1024-byte blocks), after checking the image's 16-byte
header. upgrade-utility is the window; upgrade-cli does the same upgrade for
scripts and production lines; upgrade-serials keeps a line's serial-number
pools and unit history in SQLite or PostgreSQL; device-sim is a simulated device on a
pseudo-terminal, and make-image writes sample images, so that an upgrade can
be tried without hardware.

Licensed under the MIT licence.")

# Debian keeps the package's own changelog beside the copyright, compressed without a time
# stamp so that two builds give the same bytes.
include(GNUInstallDirs)
configure_file(${PROJECT_SOURCE_DIR}/cmake/packaging/changelog.Debian.in
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian.gz
    COMMAND gzip -9 -n -c ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian
            > ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian.gz
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian
    VERBATIM)
add_custom_target(debian_changelog ALL
                  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
