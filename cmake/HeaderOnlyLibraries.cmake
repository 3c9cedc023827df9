# nlohmann-json and CLI11 are header-only and installed for the build machine (Debian's
# nlohmann-json3-dev, libcli11-dev). A native build takes their CMake packages. A cross build
# searches only the target's root, so it gets the same headers through a directory of its own
# that holds nothing else: putting the build machine's /usr/include on its path would mix the
# machine's C library headers into the target's.
function(upgrade_header_only_library target package package_target header_dir)
    if(NOT CMAKE_CROSSCOMPILING)
        find_package(${package} REQUIRED)
        add_library(${target} INTERFACE)
        target_link_libraries(${target} INTERFACE ${package_target})
        return()
    endif()
    find_path(${target}_ROOT ${header_dir} PATHS /usr/include NO_DEFAULT_PATH
              NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    set(shim ${CMAKE_BINARY_DIR}/header-only/${target})
    file(MAKE_DIRECTORY ${shim})
    file(CREATE_LINK ${${target}_ROOT}/${header_dir} ${shim}/${header_dir} SYMBOLIC)
    add_library(${target} INTERFACE)
    target_include_directories(${target} SYSTEM INTERFACE ${shim})
endfunction()

upgrade_header_only_library(upgrade_json nlohmann_json nlohmann_json::nlohmann_json nlohmann)
upgrade_header_only_library(upgrade_cli11 CLI11 CLI11::CLI11 CLI)
