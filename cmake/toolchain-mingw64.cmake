# Cross build for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64):
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
#
# The programs are linked statically, so that they run on a bare Windows (or under Wine) with
# nothing beside them but the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(UPGRADE_MINGW_PREFIX x86_64-w64-mingw32)

# The posix-threads flavour: the win32 one has no std::thread and no std::this_thread::sleep_for,
# which the transfer's pauses use.
find_program(CMAKE_C_COMPILER NAMES ${UPGRADE_MINGW_PREFIX}-gcc-posix ${UPGRADE_MINGW_PREFIX}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${UPGRADE_MINGW_PREFIX}-g++-posix ${UPGRADE_MINGW_PREFIX}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${UPGRADE_MINGW_PREFIX}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${UPGRADE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static also pulls in winpthread statically, which the posix flavour would otherwise need as
# libwinpthread-1.dll beside the program. Every thread reserves 16 MiB of stack (the linker's
# default is 2 MiB): std::regex recurses once or more per character, and a profile's match on a
# 4 KiB line from a device takes 1.3 MiB with (.+) and more with nested groups.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--stack,16777216")

# The wide-character Win32 API throughout, no min/max macros to trip std::min, and nothing
# older than Windows 7.
set(UPGRADE_WIN32_DEFINES "-DUNICODE -D_UNICODE -DNOMINMAX -D_WIN32_WINNT=0x0601")
set(CMAKE_C_FLAGS_INIT "${UPGRADE_WIN32_DEFINES}")
set(CMAKE_CXX_FLAGS_INIT "${UPGRADE_WIN32_DEFINES}")
