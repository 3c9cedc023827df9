#pragma once

#include <cstdint>
#include <string>

// Which device a COM number of the window's port list opens on Linux, read from this process's
// environment at each call, so that a mapping made while the program runs counts at the next
// Open:
//   1. $UPGRADE_PORT_DIR/COM<n> when UPGRADE_PORT_DIR is set and not empty;
//   2. else the operator's lasting mapping, PortMappingFolder()/COM<n>, when that entry exists
//      (a symlink to a device, whether or not the device is plugged in right now);
//   3. else /dev/ttyS<n-1>.
// A number below 1 names no port: the result is empty.
std::string ComPortDevicePath(std::int32_t portNumber);

// Where the operator's lasting COM mappings live: $XDG_CONFIG_HOME/upgrade-utility/ports when
// XDG_CONFIG_HOME holds an absolute path, else $HOME/.config/upgrade-utility/ports. Empty when
// neither variable gives a place.
std::string PortMappingFolder();

// The entry of the mapping folder for COM port portNumber; empty when there is no folder.
std::string PortMappingEntry(std::int32_t portNumber);
