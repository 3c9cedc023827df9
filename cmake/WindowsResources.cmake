# upgrade_windows_resources(TARGET NAME [RESOURCE...]): a Windows program's resources.
# NAME.rc.in and NAME.manifest.in of the current source folder are written into the build tree
# with the product's names and version, the manifest's assembly named "<company>.NAME" with dots
# for spaces; the script joins TARGET's sources. windres finds
# the manifest and the RESOURCEs (icons, dialog scripts) that ui/win32's host tools make through
# the include path, and the script is compiled again when any of them changes.
function(upgrade_windows_resources target name)
    string(REPLACE " " "." UPGRADE_MANIFEST_NAME "${UPGRADE_COMPANY_NAME}.${name}")
    configure_file(${name}.manifest.in ${name}.manifest @ONLY)
    configure_file(${name}.rc.in ${name}.rc @ONLY)
    get_target_property(resource_dir upgrade_ui_win32 UPGRADE_RESOURCE_DIR)
    set(resource_script ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc)
    target_sources(${target} PRIVATE ${resource_script})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR} ${resource_dir})
    set(resource_inputs ${ARGN})
    list(TRANSFORM resource_inputs PREPEND ${resource_dir}/)
    list(APPEND resource_inputs ${CMAKE_CURRENT_BINARY_DIR}/${name}.manifest)
    set_source_files_properties(${resource_script} PROPERTIES OBJECT_DEPENDS "${resource_inputs}")
    add_dependencies(${target} upgrade_host_tools)
endfunction()
