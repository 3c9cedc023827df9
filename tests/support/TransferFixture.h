#pragma once

// Included by the suites that link the transfer (upgrade_transfer); the rest of the support
// library does not need it.
#include "common/TextConversion.h"
#include "image/FirmwareImage.h"
#include "tests/support/ByteChecks.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/RecordingObserver.h"
#include "tests/support/ScriptedReceiver.h"
#include "tests/support/TempDir.h"
#include "transfer/TolerantReplies.h"
#include "transfer/UpgradeTransfer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

// The transfer in-process against a scripted device on a pseudo-terminal: an image judged as
// Browse judges it, open for the transfer, and the observer that records what the window would
// show.
class TransferFixture : public ::testing::Test {
protected:
    void OpenImage(std::uint32_t payloadSize) {
        m_imageBytes = MakeImageBytes(payloadSize);
        ASSERT_TRUE(m_image.Open(Utf8ToUtf16(m_dir.Write("fw.bin", m_imageBytes).string())));
        m_image.ReadHeader();
        ASSERT_TRUE(m_image.CheckHeader());
    }

    // Runs one upgrade against a scripted device and returns what went on the line. With
    // tolerant, the transfer takes the answers of receivers such as U-Boot's loady.
    std::vector<LineFrame> RunAgainst(const Bytes& greeting, ScriptedReceiver::Answer answer,
                                      CTolerantReplies* tolerant = nullptr) {
        ScriptedReceiver device(m_pty, greeting, std::move(answer));
        CUpgradeTransfer transfer(m_image, m_observer.Events());
        transfer.SetTolerantReplies(tolerant);
        transfer.Run(PortAddress::Device(m_pty.SlavePath()));
        m_outcome = transfer.LastOutcome();
        return device.Stop();
    }

    Bytes Payload() const { return PayloadOf(m_imageBytes); }

    TempDir m_dir;
    PseudoTerminal m_pty;
    CFirmwareImage m_image;
    Bytes m_imageBytes;
    RecordingObserver m_observer;
    CUpgradeTransfer::Outcome m_outcome = CUpgradeTransfer::Outcome::NotRun;
};
