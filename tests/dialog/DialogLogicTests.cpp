// CUpgradeUtilityDlg's own rules, on a window system played by a recording stand-in: a click that
// arrives while a command runs is dropped, and a close request that arrives then waits for the
// command's end. The window events reach the dialog from inside its own pumps and file dialog,
// as they do on a real window system.
#include "ui/DialogTemplate.h"
#include "ui/Resource.h"
#include "ui/UpgradeUtilityDlg.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// IDialogPlatform with no window: it keeps control texts and states, counts the file dialogs and
// list queries, records every EndDialog, and runs the test's hooks where a real window system
// would deliver pending events (each pump and the file dialog's own loop).
class CRecordingPlatform : public IDialogPlatform {
public:
    std::function<void()> onPump;
    std::function<void()> onFileDialog;
    std::vector<int> endCodes;
    int nFileDialogs = 0;
    mutable int nPortQueries = 0; // GetCurSel is a query on the interface
    int nPumps = 0;
    IDialogEvents* pEvents = nullptr;

    int DoModal(const DialogTemplate&, IDialogEvents& events) override {
        pEvents = &events;
        events.OnInitDialog();
        // The modal run: pending events until EndDialog.
        while (endCodes.empty() && onPump && nPumps < kMaxModalPumps)
            PumpOneMessage();
        return endCodes.empty() ? -1 : endCodes.front();
    }
    void EndDialog(int nEndCode) override { endCodes.push_back(nEndCode); }

    void SetIcon(int, bool) override {}
    void ShowWindow(bool) override {}
    void SetControlText(int nControlId, std::u16string_view text) override {
        m_texts[nControlId] = text;
    }
    std::u16string GetControlText(int nControlId) const override {
        const auto found = m_texts.find(nControlId);
        return found == m_texts.end() ? std::u16string() : found->second;
    }
    void EnableControl(int nControlId, bool bEnable) override { m_enabled[nControlId] = bEnable; }
    bool IsControlEnabled(int nControlId) const override {
        const auto found = m_enabled.find(nControlId);
        return found != m_enabled.end() && found->second;
    }
    void ReplaceSelection(int nControlId, std::u16string_view text) override {
        m_texts[nControlId] += text;
    }
    int GetCurSel(int) const override {
        ++nPortQueries;
        return -1; // no port chosen; with no image open the transfer ends at once
    }
    void SetProgressRange(int, std::int32_t, std::int32_t) override {}
    void SetProgressPos(int, std::int32_t) override {}
    void GetProgressRange(int, std::int32_t& nLow, std::int32_t& nHigh) const override {
        nLow = nHigh = 0;
    }
    std::int32_t GetProgressPos(int) const override { return 0; }
    void InvalidateControl(int) override {}
    void UpdateControl(int) override {}
    void PumpOneMessage() override {
        ++nPumps;
        if (onPump)
            onPump();
    }
    bool RunOpenFileDialog(std::u16string&) override {
        ++nFileDialogs;
        if (onFileDialog)
            onFileDialog();
        return false; // the operator cancels
    }
    bool IsIconic() const override { return false; }
    PixelSize GetClientSize() const override { return {0, 0}; }
    PixelSize GetSystemIconSize() const override { return {0, 0}; }
    void DrawIcon(int, int, int) override {}

private:
    static constexpr int kMaxModalPumps = 1000;
    std::map<int, std::u16string> m_texts;
    std::map<int, bool> m_enabled;
};

// The dialog's logic on its own stand-in window system.
struct DialogRig {
    CRecordingPlatform platform;
    CUpgradeUtilityDlg dialog{platform};
};

TEST(DialogLogic, ClicksRouteToTheirCommandsAndOthersAreIgnored) {
    DialogRig rig;
    CRecordingPlatform& platform = rig.platform;
    CUpgradeUtilityDlg& dialog = rig.dialog;
    IDialogEvents& events = dialog.Events();
    events.OnCommand(kIdButtonBrowse);
    EXPECT_EQ(platform.nFileDialogs, 1);
    EXPECT_EQ(platform.GetControlText(kIdEditStatus), u"File NOT found!\r\n");

    events.OnCommand(kIdOk);
    EXPECT_EQ(platform.nPortQueries, 1);

    events.OnCommand(kIdEditStatus);
    events.OnCommand(kIdCancel);
    EXPECT_EQ(platform.nFileDialogs, 1);
    EXPECT_EQ(platform.nPortQueries, 1);
    EXPECT_TRUE(platform.endCodes.empty()) << "a click never ends the dialog";
    EXPECT_FALSE(dialog.IsCommandRunning());
}

// Every click that can arrive inside a running command, at the two places where the window's
// events run: the command's pumps and the file dialog's loop.
TEST(DialogLogic, AClickWhileACommandRunsIsDropped) {
    const struct {
        const char* name;
        int nRunning;
        int nNested;
        bool bInFileDialog;
    } cases[] = {
        {"Browse inside Browse's pump", kIdButtonBrowse, kIdButtonBrowse, false},
        {"Browse inside the file dialog", kIdButtonBrowse, kIdButtonBrowse, true},
        {"Upgrade inside Browse's pump", kIdButtonBrowse, kIdOk, false},
        {"Upgrade inside the file dialog", kIdButtonBrowse, kIdOk, true},
        {"Browse inside Upgrade's pump", kIdOk, kIdButtonBrowse, false},
        {"Upgrade inside Upgrade's pump", kIdOk, kIdOk, false},
    };
    for (const auto& c : cases) {
        DialogRig rig;
        std::vector<bool> runningSeen;
        const auto nest = [&] {
            runningSeen.push_back(rig.dialog.IsCommandRunning());
            rig.dialog.Events().OnCommand(c.nNested);
        };
        (c.bInFileDialog ? rig.platform.onFileDialog : rig.platform.onPump) = nest;

        rig.dialog.Events().OnCommand(c.nRunning);
        rig.platform.onPump = nullptr;
        rig.platform.onFileDialog = nullptr;

        const bool bBrowse = c.nRunning == kIdButtonBrowse;
        EXPECT_EQ(rig.platform.nFileDialogs, bBrowse ? 1 : 0) << c.name;
        EXPECT_EQ(rig.platform.nPortQueries, bBrowse ? 0 : 1) << c.name;
        ASSERT_FALSE(runningSeen.empty()) << c.name;
        EXPECT_EQ(runningSeen, std::vector<bool>(runningSeen.size(), true)) << c.name;
        EXPECT_FALSE(rig.dialog.IsCommandRunning()) << c.name;

        // The guard ends with the command: the next click runs.
        rig.dialog.Events().OnCommand(c.nNested);
        EXPECT_EQ(rig.platform.nFileDialogs + rig.platform.nPortQueries, 2) << c.name;
    }
}

TEST(DialogLogic, CloseWithNoCommandRunningEndsAtOnce) {
    DialogRig rig;
    CRecordingPlatform& platform = rig.platform;
    CUpgradeUtilityDlg& dialog = rig.dialog;
    IDialogEvents& events = dialog.Events();
    events.OnCancel();
    EXPECT_EQ(platform.endCodes, std::vector<int>{kIdCancel});
}

TEST(DialogLogic, CloseDuringACommandWaitsForItsEnd) {
    for (const int nCommand : {kIdButtonBrowse, kIdOk}) {
        DialogRig rig;
        std::vector<std::size_t> endsSeenInPump;
        rig.platform.onPump = [&] {
            rig.dialog.Events().OnCancel();
            rig.dialog.Events().OnCancel(); // a second request is still one end
            endsSeenInPump.push_back(rig.platform.endCodes.size());
        };
        rig.dialog.Events().OnCommand(nCommand);
        rig.platform.onPump = nullptr;

        EXPECT_EQ(endsSeenInPump, std::vector<std::size_t>(endsSeenInPump.size(), 0))
            << "the window stays while the command runs";
        EXPECT_EQ(rig.platform.endCodes, std::vector<int>{kIdCancel}) << "ended once, after it";
        EXPECT_FALSE(rig.dialog.IsCommandRunning());

        // The request is spent: a later command ends nothing by itself.
        rig.dialog.Events().OnCommand(nCommand);
        EXPECT_EQ(rig.platform.endCodes.size(), 1u);
    }
}

TEST(DialogLogic, CloseFromTheFileDialogEndsTheModalRunAfterBrowse) {
    DialogRig rig;
    CRecordingPlatform& platform = rig.platform;
    CUpgradeUtilityDlg& dialog = rig.dialog;
    int nPumpsInModal = 0;
    platform.onPump = [&] {
        if (++nPumpsInModal == 1)
            platform.pEvents->OnCommand(kIdButtonBrowse);
    };
    platform.onFileDialog = [&] { platform.pEvents->OnCancel(); };
    EXPECT_EQ(dialog.DoModal(), kIdCancel);
    EXPECT_EQ(platform.nFileDialogs, 1);
    EXPECT_EQ(platform.endCodes, std::vector<int>{kIdCancel});
    EXPECT_EQ(platform.GetControlText(kIdEditStatus), u"File NOT found!\r\n")
        << "Browse ran to its end before the window went";
}

} // namespace
