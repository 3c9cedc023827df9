#pragma once

#include <functional>

// Runs body with a file's permission bits holding for this thread, the superuser's too, and so
// for every thread that body starts, for that thread's whole life: the capabilities that let
// root open any file leave this thread's effective set while body runs. On Linux capabilities
// belong to a thread, and a new thread starts with its creator's. For an ordinary user nothing
// changes. Failures to change the set throw std::runtime_error.
void RunWhereFilePermissionsHold(const std::function<void()>& body);
