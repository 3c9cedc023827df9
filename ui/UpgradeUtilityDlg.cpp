#include "ui/UpgradeUtilityDlg.h"

#include "common/TextConversion.h"
#include "image/ImageVerdict.h"
#include "transfer/UpgradeTransfer.h"
#include "ui/DialogTemplate.h"
#include "ui/Resource.h"

#include <charconv>
#include <string>

namespace {

// A verdict as the status box shows it, on a line of its own.
std::string StatusLine(ImageVerdict verdict) {
    return std::string(ImageVerdictText(verdict)) + "\r\n";
}

} // namespace

CUpgradeUtilityDlg::CUpgradeUtilityDlg(IDialogPlatform& platform) : m_pPlatform(&platform) {}

CUpgradeUtilityDlg::~CUpgradeUtilityDlg() = default;

int CUpgradeUtilityDlg::DoModal() {
    return m_pPlatform->DoModal(UpgradeUtilityDialogTemplate(), *this);
}

bool CUpgradeUtilityDlg::OnInitDialog() {
    m_pPlatform->SetIcon(kIdIconMainFrame, true);
    m_pPlatform->SetIcon(kIdIconMainFrame, false);
    // The window system shows the dialog once it is centred; showing it earlier would let it
    // flash at the template's place.
    m_pPlatform->ShowWindow(false);
    // True: the focus goes to the first enabled tab stop, the port list, since the Upgrade
    // button before it starts disabled.
    return true;
}

void CUpgradeUtilityDlg::OnCommand(int nControlId) {
    // The Upgrade button carries the OK number, so its click comes here and never ends the
    // dialog; only OnCancel does.
    if (nControlId == kIdOk)
        OnUpgrade();
    else if (nControlId == kIdButtonBrowse)
        OnBrowse();
}

void CUpgradeUtilityDlg::OnCancel() {
    if (m_bCommandRunning) {
        // The running command may be deep in a transfer; ending the window under it would lose
        // its outcome, so the request waits for the command's end.
        m_bEndRequested = true;
        return;
    }
    m_pPlatform->EndDialog(kIdCancel);
}

bool CUpgradeUtilityDlg::OnPaint() {
    if (!m_pPlatform->IsIconic())
        return false;
    const PixelSize client = m_pPlatform->GetClientSize();
    const PixelSize icon = m_pPlatform->GetSystemIconSize();
    m_pPlatform->DrawIcon(kIdIconMainFrame, IconOrigin(client.cx, icon.cx),
                          IconOrigin(client.cy, icon.cy));
    return true;
}

bool CUpgradeUtilityDlg::BeginCommand() {
    // A click can reach us through the pump of the other command (or of the same one) while
    // the buttons are still enabled. Running it there would nest a Browse inside an upgrade
    // that is about to read the image, so the nested click is dropped.
    if (m_bCommandRunning)
        return false;
    m_bCommandRunning = true;
    return true;
}

void CUpgradeUtilityDlg::EndCommand() {
    m_bCommandRunning = false;
    if (m_bEndRequested) {
        m_bEndRequested = false;
        m_pPlatform->EndDialog(kIdCancel);
    }
}

void CUpgradeUtilityDlg::OnBrowse() {
    if (!BeginCommand())
        return;
    Browse();
    EndCommand();
}

void CUpgradeUtilityDlg::OnUpgrade() {
    if (!BeginCommand())
        return;
    Upgrade();
    EndCommand();
}

void CUpgradeUtilityDlg::Browse() {
    if (m_image.IsOpen())
        m_image.Close();
    SetStatusText("");
    PumpOneMessage();

    std::u16string chosenPath;
    if (m_pPlatform->RunOpenFileDialog(chosenPath))
        m_selectedPath = chosenPath;
    // Also after a cancel: the box shows the earlier path again, which is opened and judged anew.
    m_pPlatform->SetControlText(kIdEditFileName, m_selectedPath);

    // The dialog shows no digest, so Browse never waits for a large payload to be read.
    const JudgedImage judged = JudgeImage(m_image, m_selectedPath, PayloadHash::Skip);
    if (judged.verdict == ImageVerdict::NotFound) {
        SetStatusText(StatusLine(judged.verdict));
        m_pPlatform->EnableControl(kIdOk, false);
        return;
    }

    m_pPlatform->EnableControl(kIdOk, true);
    if (judged.verdict == ImageVerdict::Invalid) {
        SetStatusText(StatusLine(judged.verdict));
        m_pPlatform->SetControlText(kIdEditVersion, u"");
        m_pPlatform->EnableControl(kIdOk, false);
        return;
    }

    // An image without a date leaves the box alone, so it may still show an earlier number.
    if (judged.version)
        m_pPlatform->SetControlText(kIdEditVersion, VersionText(*judged.version));
    AppendStatusText(StatusLine(judged.verdict));
    m_pPlatform->SetProgressRange(kIdProgress, 0, m_image.PayloadSize());
    m_pPlatform->InvalidateControl(kIdProgress);
    m_pPlatform->UpdateControl(kIdProgress);
}

void CUpgradeUtilityDlg::Upgrade() {
    SetStatusText("");
    PumpOneMessage();
    // No selection gives -1, so port number 0, which names no port: the transfer then reports
    // that the port cannot be opened.
    const int nPortNumber = m_pPlatform->GetCurSel(kIdComboPort) + 1;
    CUpgradeStatusTexts statusTexts(static_cast<IUpgradeWindow&>(*this));
    CUpgradeTransfer transfer(m_image, statusTexts);
    transfer.Run(PortAddress::Com(nPortNumber));
}

void CUpgradeUtilityDlg::SetStatusText(std::string_view text) {
    m_pPlatform->SetControlText(kIdEditStatus, Utf8ToUtf16(text));
}

void CUpgradeUtilityDlg::AppendStatusText(std::string_view text) {
    // At the caret, not at the end: if the operator clicked into the box, the stages go in there.
    m_pPlatform->ReplaceSelection(kIdEditStatus, Utf8ToUtf16(text));
}

void CUpgradeUtilityDlg::SetActionCaption(std::string_view text) {
    m_pPlatform->SetControlText(kIdOk, Utf8ToUtf16(text));
}

void CUpgradeUtilityDlg::EnableControls(bool enable) {
    m_pPlatform->EnableControl(kIdOk, enable);
    m_pPlatform->EnableControl(kIdButtonBrowse, enable);
    m_pPlatform->EnableControl(kIdComboPort, enable);
}

void CUpgradeUtilityDlg::SetProgressPos(std::int32_t pos) {
    m_pPlatform->SetProgressPos(kIdProgress, pos);
}

void CUpgradeUtilityDlg::InvalidateProgress() {
    m_pPlatform->InvalidateControl(kIdProgress);
}

void CUpgradeUtilityDlg::PumpOneMessage() {
    m_pPlatform->PumpOneMessage();
}

int IconOrigin(int nClientExtent, int nIconExtent) {
    return (nClientExtent - nIconExtent + 1) / 2;
}

std::u16string VersionText(int nVersionNumber) {
    // Six digits always fit; the buffer has room for nine characters with the terminator.
    char digits[9] = {};
    const auto result = std::to_chars(digits, digits + sizeof digits - 1, nVersionNumber);
    if (result.ec != std::errc())
        return {};
    return std::u16string(digits, result.ptr);
}
