#include "station/PortSerials.h"

#include "linedb/LineDbTexts.h"
#include "profile/SerialField.h"
#include "station/PayloadDigestCheck.h"
#include "station/SettleJournal.h"
#include "station/StationObserver.h"

CPortSerials::CPortSerials(const StationRun& run, std::size_t portIndex, IStationLedger& ledger,
                           std::unique_ptr<ILineDatabase> database,
                           std::function<void(const std::string&)> say)
    : m_run(run), m_nPortIndex(portIndex), m_ledger(ledger), m_pDatabase(std::move(database)),
      m_say(std::move(say)) {}

bool CPortSerials::Take(std::uint64_t unit, const std::string& port,
                        std::optional<TakenSerial>& serial) {
    const StationConfig& config = m_run.config;
    if (!config.DrawsSerials())
        return true;
    m_bSent = false;
    TakenSerial taken;
    if (LineDbError error = m_pDatabase->TakeSerial(
            config.serialPool, Reservation{config.station, port, unit}, taken)) {
        m_say(error.message);
        m_ledger.LineStopped(m_nPortIndex, error);
        return false;
    }
    serial = std::move(taken);
    m_run.pObserver->OnSerialTaken(m_nPortIndex, serial->value);
    TellPoolState();
    return true;
}

// What is left of the pool, for the front ends' "Next ... left". Only shown: a failed look is no
// reason to stop the line, the next take or settle says whether the database is there.
void CPortSerials::TellPoolState() {
    PoolStatus status;
    if (!m_pDatabase->Status(m_run.config.serialPool, status))
        m_run.pObserver->OnPoolState(m_nPortIndex, PoolStateOf(status));
}

std::string CPortSerials::PatchPayload(const std::string& serial, CFirmwareImage& image,
                                       CUpgradeTransfer& transfer, PayloadFacts& facts) {
    facts.serial = serial;
    const DeviceProfile& profile = m_run.config.profile;
    if (!profile.serial)
        return {};
    m_unitPayload.patch.offset = profile.serial->offset;
    std::string problem;
    if (!EncodeSerialField(*profile.serial, serial, m_unitPayload.patch.bytes, problem))
        return ProfileError{profile.file, profile.serial->line, problem}.Message();
    if (!DigestUnitPayload(image, m_run.image.payloadBytes, m_unitPayload))
        return kImageChangedText;
    facts.payloadSha256 = m_unitPayload.sha256;
    facts.payloadCrc32 = m_unitPayload.crc32;
    transfer.SetPayloadPatch(&m_unitPayload.patch);
    return {};
}

bool CPortSerials::MarkSent(const std::optional<TakenSerial>& serial) {
    if (!serial || m_bSent)
        return true;
    if (LineDbError error = m_pDatabase->MarkSent(m_run.config.station, *serial)) {
        m_say(error.message);
        m_ledger.LineStopped(m_nPortIndex, error);
        return false;
    }
    m_bSent = true;
    return true;
}

void CPortSerials::Settle(const UnitRecord& record, const std::optional<TakenSerial>& serial) {
    if (!m_pDatabase)
        return;
    std::string json = FormatUnitRecord(record);
    json.pop_back(); // the line end of the report's line
    UnsettledUnit entry{serial ? serial->token : NewReservationToken(),
                        {m_run.config.station, std::move(json), serial, m_run.config.onFailure}};
    // Interrupted once its number may have reached the device: nobody can say what the device
    // holds, so the number is never handed out again.
    entry.unit.outcomeUnknown = m_bSent && record.result == UnitResult::Interrupted;
    // Without the journal the settle is still tried: the number stays reserved when it fails,
    // and the sent mark keeps it from going to another board.
    CSettleJournal* journal = m_run.pJournal;
    std::string problem;
    const bool bJournaled = journal != nullptr && journal->Add(entry, problem);
    if (journal != nullptr && !bJournaled)
        m_say("the unit's outcome is not in the settle journal " + journal->Path() + ": " +
              problem);
    if (LineDbError error = m_pDatabase->SettleUnit(entry.unit)) {
        m_say(error.message);
        m_ledger.LineStopped(m_nPortIndex, error);
        return;
    }
    if (bJournaled && !journal->Landed(entry.key, problem))
        m_say(problem);
    if (serial)
        TellPoolState();
}
