#pragma once

// What the command-line tool needs of the operating system beyond the transfer: one
// implementation per platform, chosen by the build.

// Whether standard error is a terminal, where a progress bar can be redrawn in place.
bool StandardErrorIsTerminal();

// The width of the terminal on standard error in columns; 80 when it cannot be told.
int TerminalColumns();

// Ctrl-C, termination and hang-up end the program at once with exit code 130 after a short
// notice, releasing the port first so that another program can take it straight away. A signal
// that the program was started with ignored (nohup) stays ignored. A reader of standard output
// going away does not end the program: the write fails instead (see EndForLostOutput).
void InstallInterruptHandler();
// A write to standard output failed because its reader went away: ends the program as
// termination does.
[[noreturn]] void EndForLostOutput();

// For a station of several ports: the first Ctrl-C, termination or hang-up only raises a flag
// that StopSignalled reads, so that the run can record its units and release its ports; a
// second one ends the program at once with 130, releasing every port first. Signals started
// ignored stay ignored, as above; so is a reader of standard output going away, and a report
// growing past the file size limit (the write fails and says so instead).
void InstallStopHandler();
bool StopSignalled();
