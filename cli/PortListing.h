#pragma once

// upgrade-cli --list-ports: which device each COM number of the window's port list leads to, and
// the serial devices that no COM number reaches yet, one a line on standard output:
//   COM1  /dev/ttyS0
//   COM3  /dev/ttyUSB0  (FTDI FT232R USB UART, serial A50285BI)
//   -     /dev/ttyACM0  (Arduino Uno, serial 85739313)
// A COM number that leads to no device is left out, except a mapping whose device is missing,
// which shows "(not present)". Gives upgrade-cli's exit code: 0.
int ListPortsCommand();
