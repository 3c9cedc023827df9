# What `cmake --install` puts on a machine: every program a user runs, the manual pages made
# from the programs' own --help (so that the two cannot drift), the licence. The window's
# program, its desktop entry and icons are installed where the window is built.
include(GNUInstallDirs)

if(WIN32)
    # A folder to unpack anywhere: the programs side by side, nothing to install.
    foreach(program upgrade-utility upgrade-station upgrade-cli upgrade-serials)
        if(TARGET ${program})
            install(TARGETS ${program} RUNTIME DESTINATION .)
        endif()
    endforeach()
    # Texts with the line ends of Windows, which every editor there shows.
    configure_file(${PROJECT_SOURCE_DIR}/docs/windows-readme.txt
                   ${CMAKE_CURRENT_BINARY_DIR}/windows/README.txt @ONLY NEWLINE_STYLE CRLF)
    configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_BINARY_DIR}/windows/LICENSE.txt
                   @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/windows/README.txt
                  ${CMAKE_CURRENT_BINARY_DIR}/windows/LICENSE.txt DESTINATION .)
    return()
endif()

foreach(program upgrade-cli upgrade-serials device-sim make-image)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

# Manual pages: help2man runs each program's --help at build time; compressed, as manual
# pages are kept. Not for a cross build, whose programs do not run here.
find_program(UPGRADE_HELP2MAN help2man)
find_program(UPGRADE_GZIP gzip)
if(NOT CMAKE_CROSSCOMPILING)
    if(NOT UPGRADE_HELP2MAN OR NOT UPGRADE_GZIP)
        message(STATUS "help2man or gzip not found: no manual pages (Debian: apt-get install help2man)")
    else()
        set(man_pages)
        set(man_names
            "upgrade-cli|upgrade a device's firmware over a serial port with YMODEM"
            "upgrade-serials|keep a production line's serial-number pools and unit history"
            "device-sim|a simulated device for firmware upgrades on a pseudo-terminal"
            "make-image|write a firmware image for upgrade-utility")
        foreach(entry IN LISTS man_names)
            string(REPLACE "|" ";" entry "${entry}")
            list(GET entry 0 program)
            list(GET entry 1 summary)
            if(NOT TARGET ${program})
                continue()
            endif()
            set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1)
            add_custom_command(
                OUTPUT ${page}.gz
                COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
                COMMAND ${UPGRADE_HELP2MAN} --no-info --no-discard-stderr
                        --version-string=${PROJECT_VERSION} --name=${summary}
                        --output=${page} $<TARGET_FILE:${program}>
                COMMAND ${UPGRADE_GZIP} -9 -n -f ${page}
                DEPENDS ${program}
                COMMENT "Writing the manual page of ${program} from its --help"
                VERBATIM)
            list(APPEND man_pages ${page}.gz)
        endforeach()
        add_custom_target(man_pages ALL DEPENDS ${man_pages})
        install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endif()
