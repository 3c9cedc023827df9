#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The main dialog as a resource template: caption, size, font and every control with its number,
// kind, text, place and style, all in dialog units. This table is the dialog's one description:
// the Qt window is built from it at run time, and the Windows program's resource script for
// template 102 is written from it at build time (ui/win32/host-tools/WriteDialogResource.cpp),
// so the two windows cannot drift apart.

// Window style bits as Windows defines them; the Qt window reads the few that change behaviour.
namespace WindowStyle {
constexpr std::uint32_t kPopup = 0x80000000;
constexpr std::uint32_t kChild = 0x40000000;
constexpr std::uint32_t kVisible = 0x10000000;
constexpr std::uint32_t kDisabled = 0x08000000;
constexpr std::uint32_t kCaption = 0x00C00000;
constexpr std::uint32_t kBorder = 0x00800000;
constexpr std::uint32_t kVScroll = 0x00200000;
constexpr std::uint32_t kSysMenu = 0x00080000;
constexpr std::uint32_t kThickFrame = 0x00040000;
constexpr std::uint32_t kGroup = 0x00020000;
constexpr std::uint32_t kMinimizeBox = 0x00020000; // the same bit as kGroup, on top-level windows
constexpr std::uint32_t kMaximizeBox = 0x00010000; // the same bit as kTabStop, on top-level windows
constexpr std::uint32_t kTabStop = 0x00010000;

constexpr std::uint32_t kDefPushButton = 0x0001; // buttons
constexpr std::uint32_t kEditMultiLine = 0x0004; // edit boxes
constexpr std::uint32_t kEditAutoHScroll = 0x0080;
constexpr std::uint32_t kEditAutoVScroll = 0x0040;
constexpr std::uint32_t kEditReadOnly = 0x0800;
constexpr std::uint32_t kComboDropDownList = 0x0003; // combo boxes: pick only, no typing
constexpr std::uint32_t kProgressSmooth = 0x0001;

constexpr std::uint32_t kExAppWindow = 0x00040000; // extended style: own taskbar button
} // namespace WindowStyle

enum class ControlKind { Button, Label, Edit, ComboBox, ProgressBar };

// The Windows window class that makes a control of this kind.
std::u16string_view WindowClassName(ControlKind kind);

// A rectangle in dialog units: x, y of the top-left corner, then width and height.
struct DialogRect {
    int x;
    int y;
    int cx;
    int cy;
};

struct ControlTemplate {
    int nId; // kIdStatic for labels
    ControlKind kind;
    std::u16string_view text;
    DialogRect rect; // for a drop-down list the height includes the opened list
    std::uint32_t nStyle;

    bool HasStyle(std::uint32_t bits) const { return (nStyle & bits) == bits; }
};

// Entries added to a list control when the dialog is made (on Windows, the template's
// dialog-init data).
struct ListInitData {
    int nControlId;
    std::span<const std::u16string_view> items;
};

struct DialogTemplate {
    int nId;
    std::u16string_view caption;
    int cx; // client area, dialog units
    int cy;
    std::u16string_view fontName; // a face name; the window uses the platform's dialog font
    int nPointSize;
    std::uint32_t nStyle;
    std::uint32_t nExStyle;
    std::span<const ControlTemplate> controls; // template order, which is also the tab order
    std::span<const ListInitData> initData;

    const ControlTemplate* FindControl(int nControlId) const;
};

// The main dialog, template 102.
const DialogTemplate& UpgradeUtilityDialogTemplate();

// Dialog units to pixels. A horizontal unit is a quarter of the dialog font's average character
// width and a vertical one an eighth of its character height, both in pixels; the result is
// rounded to the nearest pixel, halves away from zero, as the Windows dialog manager does.
struct DialogBaseUnits {
    int nCharWidth;
    int nCharHeight;

    int ToPixelsX(int units) const;
    int ToPixelsY(int units) const;
};
