# The programs' icons are drawn by code at build time (ui/resources/IconArt.h and a drawing
# program per icon); the pictures stay in the build tree.

# upgrade_icon_sizes(OUT_VAR): the sizes every icon is drawn at, read from icon_art::kIconSizes
# so that the build and the drawing code cannot disagree.
function(upgrade_icon_sizes out_var)
    set(header ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../ui/resources/IconArt.h)
    file(STRINGS ${header} line REGEX "kIconSizes\\{")
    if(NOT line MATCHES "\\{([0-9, ]+)\\}")
        message(FATAL_ERROR "no icon_art::kIconSizes{...} in ${header}")
    endif()
    string(REPLACE " " "" sizes "${CMAKE_MATCH_1}")
    string(REPLACE "," ";" sizes "${sizes}")
    set(${out_var} ${sizes} PARENT_SCOPE)
endfunction()

# upgrade_icon_set(TARGET NAME ART_PROGRAM ART_SOURCE PREFIX): builds ART_SOURCE as the program
# ART_PROGRAM, has it draw NAME-<size>.png at every size, and embeds the pictures in TARGET as
# Qt resources under PREFIX. TARGET keeps the folder and the name (UPGRADE_ICON_DIR,
# UPGRADE_ICON_NAME) for the install.
function(upgrade_icon_set target name art_program art_source prefix)
    add_executable(${art_program} ${art_source})
    target_link_libraries(${art_program} PRIVATE Qt6::Gui)
    target_include_directories(${art_program} PRIVATE ${PROJECT_SOURCE_DIR})

    set(icon_dir ${CMAKE_CURRENT_BINARY_DIR}/icons)
    upgrade_icon_sizes(sizes)
    set(icon_files)
    foreach(size IN LISTS sizes)
        list(APPEND icon_files ${icon_dir}/${name}-${size}.png)
    endforeach()
    add_custom_command(
        OUTPUT ${icon_files}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
        COMMAND ${art_program} ${icon_dir}
        DEPENDS ${art_program}
        COMMENT "Drawing the icon of ${name}"
        VERBATIM)
    string(MAKE_C_IDENTIFIER "${name}_icons" resource_name)
    qt_add_resources(${target} ${resource_name} PREFIX ${prefix} BASE ${icon_dir}
                     FILES ${icon_files})
    set_target_properties(${target} PROPERTIES UPGRADE_ICON_DIR ${icon_dir}
                                               UPGRADE_ICON_NAME ${name})
endfunction()
