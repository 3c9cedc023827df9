#pragma once

#include "tests/support/ChildProcess.h"

#include <string>
#include <vector>

// device-sim started beside the test: the far end of its line from the first line it prints once
// the line is ready (empty when none came in time), its verdict from the last line of standard
// error.
class DeviceSimProcess : public ChildProcess {
public:
    DeviceSimProcess(const std::string& program, const std::vector<std::string>& arguments)
        : ChildProcess(program, arguments), m_farEnd(FirstLine()) {}

    const std::string& FarEnd() const { return m_farEnd; }
    std::string Verdict() const { return LastErrLine(); }

private:
    std::string m_farEnd;
};
