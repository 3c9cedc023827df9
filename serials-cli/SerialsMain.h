#pragma once

// upgrade-serials itself, with its arguments in UTF-8. The program's entry point hands them over:
// EntryPosix.cpp as the system gives them, EntryWin32.cpp from the wide command line.
int UpgradeSerialsMain(int argc, char** argv);
