#pragma once

#include <string>

// This computer's name, UTF-8: a station's name when the operator gives none. "station" when the
// system tells none.
std::string HostName();
