# nlohmann-json, CLI11 and toml++ are header-only and installed for the build machine (Debian's
# nlohmann-json3-dev, libcli11-dev, libtomlplusplus-dev). A cross build searches only the
# target's root, so it gets the same headers through a directory of its own that holds nothing
# else: putting the build machine's /usr/include on its path would mix the machine's C library
# headers into the target's.

# upgrade_header_directory(TARGET HEADER_DIR): an interface library whose include path holds the
# build machine's /usr/include/HEADER_DIR and nothing else.
function(upgrade_header_directory target header_dir)
    find_path(${target}_ROOT ${header_dir} PATHS /usr/include NO_DEFAULT_PATH
              NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    set(shim ${CMAKE_BINARY_DIR}/header-only/${target})
    file(MAKE_DIRECTORY ${shim})
    file(CREATE_LINK ${${target}_ROOT}/${header_dir} ${shim}/${header_dir} SYMBOLIC)
    add_library(${target} INTERFACE)
    target_include_directories(${target} SYSTEM INTERFACE ${shim})
endfunction()

# A native build takes the package's CMake package; a cross build the headers alone.
function(upgrade_header_only_library target package package_target header_dir)
    if(CMAKE_CROSSCOMPILING)
        upgrade_header_directory(${target} ${header_dir})
        return()
    endif()
    find_package(${package} REQUIRED)
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${package_target})
endfunction()

upgrade_header_only_library(upgrade_json nlohmann_json nlohmann_json::nlohmann_json nlohmann)
upgrade_header_only_library(upgrade_cli11 CLI11 CLI11::CLI11 CLI)

# toml++ always from its headers: Debian's CMake package for it links the machine's shared build
# of the parser, which the cross build cannot use. Its errors come as results, not exceptions,
# as everywhere in our code.
upgrade_header_directory(upgrade_toml toml++)
target_compile_definitions(upgrade_toml INTERFACE TOML_HEADER_ONLY=1 TOML_EXCEPTIONS=0)
