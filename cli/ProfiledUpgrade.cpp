/*
 * Runs one unit with its profile's steps: prepares the port, lets the unit sequence drive it and
 * has the collected facts decide the exit code.
 */
#include "cli/ProfiledUpgrade.h"

#include "cli/CliObserver.h"
#include "serial/SerialPort.h"
#include "transfer/UpgradeTransfer.h"
#include "unit/UnitRunner.h"

#include <string>
#include <utility>

ExitCode RunWithSteps(CUpgradeTransfer& transfer, CCliObserver& observer,
                      const PortAddress& address, std::uint32_t baudRate, const UnitSteps& steps) {
    CSerialPort port;
    port.SetBaudRate(baudRate);
    (void)port.Open(address);
    UnitEndFacts facts;
    facts.hasSteps = true;
    facts.sequence = RunUnitSequence(port, transfer, steps, CUpgradeTransfer::Request::NotSeen,
                                     observer, [] { return true; });
    // The outcome is taken only when the sequence got as far as the transfer.
    if (facts.sequence.transferRan)
        facts.outcome = transfer.LastOutcome();
    return DecideUnitEnd(facts).exitCode;
}
