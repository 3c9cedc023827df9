include(GNUInstallDirs)

# upgrade_install_window_program(PROGRAM DESKTOP_FILE ICON_TARGET): a window program for the
# desktop: the program, its desktop entry, and its icon at every size from ICON_TARGET's
# upgrade_icon_set, each where the freedesktop.org icon theme looks for it.
function(upgrade_install_window_program program desktop_file icon_target)
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${desktop_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    get_target_property(icon_dir ${icon_target} UPGRADE_ICON_DIR)
    get_target_property(icon_name ${icon_target} UPGRADE_ICON_NAME)
    upgrade_icon_sizes(sizes)
    foreach(size IN LISTS sizes)
        install(FILES ${icon_dir}/${icon_name}-${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME ${icon_name}.png)
    endforeach()
endfunction()
