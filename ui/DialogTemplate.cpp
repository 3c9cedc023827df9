/*
 * Holds the main dialog as constant tables and converts its dialog units to pixels. The control
 * table and the list entries are joined through spans into one DialogTemplate, which
 * UpgradeUtilityDialogTemplate hands out by reference. The Qt window walks the controls in table
 * order, scales each rectangle with DialogBaseUnits, then fills the lists by control number. The
 * tables are read-only, so the functions can be called in any order.
 */
#include "ui/DialogTemplate.h"

#include "common/ProductInfo.h"
#include "serial/PortAddress.h"
#include "ui/Resource.h"

#include <array>

namespace {

using namespace WindowStyle;

constexpr std::uint32_t kControlBase = kChild | kVisible;

// Template order is the tab order: the Upgrade button first, so that Enter and Tab reach it when
// it is enabled, then the port list, the File Name box, Browse and the File Version box.
constexpr std::array<ControlTemplate, 11> kControls{{
    {kIdOk,
     ControlKind::Button,
     u"Upgrade",
     {175, 149, 50, 14},
     kControlBase | kDisabled | kTabStop | kDefPushButton},
    {kIdStatic, ControlKind::Label, u"COM port", {20, 36, 32, 8}, kControlBase | kGroup},
    {kIdStatic, ControlKind::Label, u"File Name", {20, 16, 32, 8}, kControlBase | kGroup},
    {kIdComboPort,
     ControlKind::ComboBox,
     u"",
     {63, 34, 48, 100},
     kControlBase | kVScroll | kTabStop | kComboDropDownList},
    {kIdProgress,
     ControlKind::ProgressBar,
     u"",
     {20, 120, 360, 15},
     kControlBase | kBorder | kProgressSmooth},
    {kIdEditFileName,
     ControlKind::Edit,
     u"",
     {63, 13, 262, 14},
     kControlBase | kBorder | kTabStop | kEditReadOnly},
    {kIdButtonBrowse, ControlKind::Button, u"Browse", {332, 13, 48, 14}, kControlBase | kTabStop},
    {kIdEditStatus,
     ControlKind::Edit,
     u"",
     {20, 68, 360, 47},
     kControlBase | kBorder | kEditReadOnly | kEditMultiLine},
    {kIdStatic, ControlKind::Label, u"Status", {20, 54, 23, 8}, kControlBase | kGroup},
    {kIdStatic, ControlKind::Label, u"File Version", {261, 36, 44, 8}, kControlBase | kGroup},
    {kIdEditVersion,
     ControlKind::Edit,
     u"",
     {313, 34, 66, 14},
     kControlBase | kBorder | kTabStop | kEditReadOnly},
}};

// The order carries meaning: the dialog takes the selected index plus 1 as the port number, so
// index 0 must stay COM1 and index 15 COM16, without gaps or sorting.
constexpr std::array<std::u16string_view, PortAddress::kLastComPort> kPortNames{
    u"COM1", u"COM2",  u"COM3",  u"COM4",  u"COM5",  u"COM6",  u"COM7",  u"COM8",
    u"COM9", u"COM10", u"COM11", u"COM12", u"COM13", u"COM14", u"COM15", u"COM16"};

constexpr std::array<ListInitData, 1> kInitData{{{kIdComboPort, kPortNames}}};

// DS_SETFONT | DS_FIXEDSYS: the font named in the template is the shell's dialog font.
constexpr std::uint32_t kDialogFontStyle = 0x48;

// The last two members are spans that own nothing; they stay valid because the arrays they view
// have static storage.
const DialogTemplate kUpgradeUtilityDialog{
    kIdDialogUpgradeUtility,
    ProductInfo::kCaption,
    400,
    180,
    u"MS Shell Dlg",
    8,
    kPopup | kVisible | kCaption | kSysMenu | kThickFrame | kMinimizeBox | kDialogFontStyle,
    kExAppWindow,
    kControls,
    kInitData,
};

// Multiplies and divides with rounding to the nearest integer, halves away from zero.
int MulDivRounded(int value, int numerator, int denominator) {
    // Widened before multiplying, so that the product cannot overflow an int.
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    // Integer division truncates toward zero, so half the divisor is added away from zero first:
    // 175 units at width 6 give 1050, then 1052 / 4 = 263 for 262.5, and -175 gives -263.
    const long long rounded = product >= 0 ? product + half : product - half;
    return static_cast<int>(rounded / denominator);
}

} // namespace

std::u16string_view WindowClassName(ControlKind kind) {
    switch (kind) {
    case ControlKind::Button:
        return u"Button";
    case ControlKind::Label:
        return u"Static";
    case ControlKind::Edit:
        return u"Edit";
    case ControlKind::ComboBox:
        return u"ComboBox";
    case ControlKind::ProgressBar:
        return u"msctls_progress32";
    }
    // Reached only by a value that is none of the enumerators; without a default case, compilers
    // can warn when a new kind is not handled.
    return u"";
}

const ControlTemplate* DialogTemplate::FindControl(int nControlId) const {
    for (const ControlTemplate& control : controls) {
        // All labels share kIdStatic, so that number identifies no single control and yields null,
        // like an unknown one.
        if (control.nId == nControlId && nControlId != kIdStatic)
            return &control;
    }
    return nullptr;
}

const DialogTemplate& UpgradeUtilityDialogTemplate() {
    return kUpgradeUtilityDialog;
}

int DialogBaseUnits::ToPixelsX(int units) const {
    return MulDivRounded(units, nCharWidth, 4);
}

int DialogBaseUnits::ToPixelsY(int units) const {
    // For example, 14 units at a character height of 13 give 182 / 8 = 22.75, so 23 pixels.
    return MulDivRounded(units, nCharHeight, 8);
}
