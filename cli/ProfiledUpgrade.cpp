#include "cli/ProfiledUpgrade.h"

#include "cli/CliObserver.h"
#include "serial/SerialPort.h"
#include "transfer/UpgradeTransfer.h"
#include "unit/UnitRunner.h"

#include <string>
#include <utility>

PayloadFacts SingleUnitFacts(const JudgedImage& judged, const std::string& port) {
    PayloadFacts facts;
    facts.payloadSize = judged.payloadBytes;
    facts.payloadCrc32 = judged.payloadCrc32.value_or(0);
    facts.payloadSha256 = judged.PayloadSha256();
    facts.imageVersion = ImageVersionDigits(judged.version);
    facts.unit = std::to_string(1); // the only unit of this run
    facts.port = port;
    return facts;
}

ExitCode RunWithSteps(CUpgradeTransfer& transfer, CCliObserver& observer,
                      const PortAddress& address, std::uint32_t baudRate, const UnitSteps& steps) {
    CSerialPort port;
    port.SetBaudRate(baudRate);
    (void)port.Open(address);
    UnitEndFacts facts;
    facts.hasSteps = true;
    facts.sequence = RunUnitSequence(port, transfer, steps, CUpgradeTransfer::Request::NotSeen,
                                     observer, [] { return true; });
    if (facts.sequence.transferRan)
        facts.outcome = transfer.LastOutcome();
    return DecideUnitEnd(facts).exitCode;
}
