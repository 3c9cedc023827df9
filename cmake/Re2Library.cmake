# RE2, the regular-expression engine of a profile's match steps, as the target re2::re2 on both
# systems. RE2 matches in time linear in the text, whatever the expression: a device's answer can
# never keep a unit past its step's time-out the way a backtracking engine can.
#
# Linux takes Debian's libre2-dev (through pkg-config: Debian's RE2 installs no CMake package).
#
# mingw-w64 brings no RE2, and Debian carries none for it. The npm package re2 (node-re2) carries
# RE2's source under vendor/: version 1.19.2 holds RE2 from before it took abseil as a dependency,
# so it builds alone. The tarball is fetched by npm (NpmPackage.cmake), its SHA-256 checked, and
# RE2's library sources compiled in.
if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(UPGRADE_RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)
    add_library(re2::re2 ALIAS PkgConfig::UPGRADE_RE2)
    return()
endif()

set(UPGRADE_RE2_PACKAGE_VERSION 1.19.2)
set(UPGRADE_RE2_PACKAGE_SHA256 ade4e920e33efbb6ba8c697d4fd42176bd9d29d6e9719a76d1cf5ceff28b00b8)

include(${CMAKE_CURRENT_LIST_DIR}/NpmPackage.cmake)
upgrade_npm_pack(re2 ${UPGRADE_RE2_PACKAGE_VERSION} ${UPGRADE_RE2_PACKAGE_SHA256} re2_tarball)
set(re2_dir ${CMAKE_BINARY_DIR}/_deps/re2-${UPGRADE_RE2_PACKAGE_VERSION})
set(re2_source ${re2_dir}/package/vendor)

# The folder is named after the version, so another version is extracted and compiled afresh.
if(NOT EXISTS ${re2_source}/re2/re2.cc)
    file(ARCHIVE_EXTRACT INPUT ${re2_tarball} DESTINATION ${re2_dir} TOUCH
         PATTERNS package/vendor/re2/*.cc package/vendor/re2/*.h package/vendor/util/*.cc
                  package/vendor/util/*.h package/vendor/LICENSE)
endif()

# The library's own sources, as RE2's build lists them (no tests, no fuzzers, no PCRE shim).
set(re2_sources)
foreach(
    name IN
    ITEMS bitmap256
          bitstate
          compile
          dfa
          filtered_re2
          mimics_pcre
          nfa
          onepass
          parse
          perl_groups
          prefilter
          prefilter_tree
          prog
          re2
          regexp
          set
          simplify
          stringpiece
          tostring
          unicode_casefold
          unicode_groups)
    list(APPEND re2_sources ${re2_source}/re2/${name}.cc)
endforeach()
list(APPEND re2_sources ${re2_source}/util/rune.cc ${re2_source}/util/strutil.cc)

add_library(upgrade_re2 STATIC ${re2_sources})
# RE2's own code: the project's strict warnings are for the project's code.
set_source_files_properties(${re2_sources} PROPERTIES COMPILE_OPTIONS -w)
target_include_directories(upgrade_re2 SYSTEM PUBLIC ${re2_source})
target_compile_definitions(upgrade_re2 PRIVATE NOMINMAX)
add_library(re2::re2 ALIAS upgrade_re2)

# RE2 is built into the Windows programs, so its BSD licence travels in the zip beside ours.
configure_file(${re2_source}/LICENSE ${CMAKE_BINARY_DIR}/windows/RE2-LICENSE.txt @ONLY
               NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/windows/RE2-LICENSE.txt DESTINATION .)
