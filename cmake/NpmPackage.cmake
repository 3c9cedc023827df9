# upgrade_npm_pack(NAME VERSION SHA256 OUT_TARBALL): the tarball of an npm package at a pinned
# version, in the build folder, its SHA-256 checked. npm itself fetches it (`npm pack`, from the
# registry npm is set up for), so no registry's address is written here; it is fetched once, and
# not again while the file there has the expected hash. OUT_TARBALL names the variable that gets
# the tarball's path. Only the Windows build uses it, for what Debian carries no mingw-w64 build of.
function(upgrade_npm_pack name version sha256 out_tarball)
    set(deps ${CMAKE_BINARY_DIR}/_deps)
    # npm names a scoped package's tarball without its "@" and with "-" for the "/".
    string(REGEX REPLACE "^@" "" file_name "${name}")
    string(REPLACE "/" "-" file_name "${file_name}")
    set(tarball ${deps}/${file_name}-${version}.tgz)
    set(hash "")
    if(EXISTS ${tarball})
        file(SHA256 ${tarball} hash)
    endif()
    if(NOT hash STREQUAL sha256)
        find_program(UPGRADE_NPM npm)
        set(pack_error "npm is not installed (it comes with Node.js)")
        if(UPGRADE_NPM)
            file(MAKE_DIRECTORY ${deps})
            execute_process(
                COMMAND ${UPGRADE_NPM} pack ${name}@${version} --pack-destination ${deps}
                        --ignore-scripts --silent
                WORKING_DIRECTORY ${deps}
                OUTPUT_QUIET ERROR_VARIABLE pack_error)
            if(EXISTS ${tarball})
                file(SHA256 ${tarball} hash)
            endif()
        endif()
        if(NOT hash STREQUAL sha256)
            message(FATAL_ERROR "Cannot get the npm package ${name}@${version} (SHA-256 ${sha256}): "
                                "${pack_error} (SHA-256 of what arrived: '${hash}'). Put the file "
                                "at ${tarball} and configure again.")
        endif()
    endif()
    set(${out_tarball} ${tarball} PARENT_SCOPE)
endfunction()
