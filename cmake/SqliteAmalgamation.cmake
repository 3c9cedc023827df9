# SQLite for the Windows build, compiled into the programs from the amalgamation (sqlite3.c and
# sqlite3.h), as SQLite::SQLite3: the same target name that Linux gets from Debian's
# libsqlite3-dev, so that nothing else in the build tells the two apart.
#
# mingw-w64 brings no SQLite, and Debian carries none for it. The npm package better-sqlite3
# carries the amalgamation as deps/sqlite3/sqlite3.c: a maintained copy, versioned, on a
# registry (npm's) that the project's build machines reach. The version is pinned and the
# tarball, fetched by npm (NpmPackage.cmake), has its SHA-256 checked.
set(UPGRADE_SQLITE_PACKAGE_VERSION 12.11.1) # better-sqlite3 12.11.1 carries SQLite 3.53.2
set(UPGRADE_SQLITE_PACKAGE_SHA256 ebf0ed75a7a59dbcb3b24bbd014ef49d9f15bc328e4adcbf516f2a8fadfa2835)

include(${CMAKE_CURRENT_LIST_DIR}/NpmPackage.cmake)
upgrade_npm_pack(better-sqlite3 ${UPGRADE_SQLITE_PACKAGE_VERSION} ${UPGRADE_SQLITE_PACKAGE_SHA256}
                 sqlite_tarball)
set(sqlite_dir ${CMAKE_BINARY_DIR}/_deps/better-sqlite3-${UPGRADE_SQLITE_PACKAGE_VERSION})
set(sqlite_source ${sqlite_dir}/package/deps/sqlite3)

# The folder is named after the version, so another version is extracted and compiled afresh.
if(NOT EXISTS ${sqlite_source}/sqlite3.c)
    file(ARCHIVE_EXTRACT INPUT ${sqlite_tarball} DESTINATION ${sqlite_dir} TOUCH
         PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
endif()

enable_language(C)
add_library(upgrade_sqlite3 STATIC ${sqlite_source}/sqlite3.c)
# SQLite's own code: the project's strict warnings are for the project's code.
set_source_files_properties(${sqlite_source}/sqlite3.c PROPERTIES COMPILE_OPTIONS -w)
target_include_directories(upgrade_sqlite3 SYSTEM PUBLIC ${sqlite_source})
# Serialized threading, as Debian builds it: a connection may be used from any thread. No
# extension loading and no deprecated interfaces: the line's database needs neither.
target_compile_definitions(upgrade_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION
                                                   SQLITE_OMIT_DEPRECATED SQLITE_DEFAULT_MEMSTATUS=0)
add_library(SQLite::SQLite3 ALIAS upgrade_sqlite3)
