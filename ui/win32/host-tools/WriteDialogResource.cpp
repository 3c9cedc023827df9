// write-dialog-resource OUT.rc: writes the resource script of the main dialog, template 102 and
// its dialog-init data, from the dialog's table (ui/DialogTemplate.cpp), so that the Windows
// program carries exactly the dialog that the table describes. The program's resource script
// includes the result; windres compiles it.
#include "ui/DialogTemplate.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// The message of each dialog-init entry: add a string to a combo box (the 16-bit CB_ADDSTRING).
constexpr unsigned kComboAddString = 0x0403;
// The dialog-init data's resource type.
constexpr int kDialogInitType = 240;
// The template's font: normal weight, upright, DEFAULT_CHARSET.
constexpr std::string_view kFontTail = "0, 0, 0x1";

// A text as a quoted resource-script string. The script and the dialog-init data hold ASCII only;
// anything else is refused, so that no text reaches the program changed.
bool Quote(std::u16string_view text, std::string& quoted) {
    quoted = "\"";
    for (const char16_t c : text) {
        if (c < 0x20 || c > 0x7E)
            return false;
        if (c == u'"')
            quoted += "\"\"";
        else if (c == u'\\')
            quoted += "\\\\";
        else
            quoted += static_cast<char>(c);
    }
    quoted += "\"";
    return true;
}

bool Write(std::FILE* pOut, const DialogTemplate& dialog) {
    std::string caption;
    std::string fontName;
    if (!Quote(dialog.caption, caption) || !Quote(dialog.fontName, fontName))
        return false;
    std::fprintf(pOut,
                 "// Dialog template %d and its dialog-init data, written at build time by\n"
                 "// write-dialog-resource from the dialog's table in ui/DialogTemplate.cpp.\n\n",
                 dialog.nId);
    std::fprintf(pOut, "// Every control with its style spelled out in full, as the window manager "
                       "will hold it.\n");
    std::fprintf(pOut, "%d DIALOGEX 0, 0, %d, %d\n", dialog.nId, dialog.cx, dialog.cy);
    std::fprintf(pOut, "STYLE 0x%08lX\n", static_cast<unsigned long>(dialog.nStyle));
    std::fprintf(pOut, "EXSTYLE 0x%08lX\n", static_cast<unsigned long>(dialog.nExStyle));
    std::fprintf(pOut, "CAPTION %s\n", caption.c_str());
    std::fprintf(pOut, "FONT %d, %s, %s\n", dialog.nPointSize, fontName.c_str(),
                 std::string(kFontTail).c_str());
    std::fprintf(pOut, "BEGIN\n");
    for (const ControlTemplate& control : dialog.controls) {
        std::string text;
        std::string windowClass;
        if (!Quote(control.text, text) || !Quote(WindowClassName(control.kind), windowClass))
            return false;
        std::fprintf(pOut, "    CONTROL %s, %d, %s, 0x%08lX, %d, %d, %d, %d\n", text.c_str(),
                     control.nId, windowClass.c_str(), static_cast<unsigned long>(control.nStyle),
                     control.rect.x, control.rect.y, control.rect.cx, control.rect.cy);
    }
    std::fprintf(pOut, "END\n\n");

    std::fprintf(
        pOut,
        "// Dialog-init data (resource type %d) in the layout that the Win32 adapter "
        "applies:\n"
        "// per entry the control, the message 0x%04X (add a string to a combo box), the "
        "length\n"
        "// as a 32-bit number and the ANSI text with its terminator; a 0 ends the list.\n",
        kDialogInitType, kComboAddString);
    std::fprintf(pOut, "%d %d\nBEGIN\n", dialog.nId, kDialogInitType);
    for (const ListInitData& list : dialog.initData) {
        for (const std::u16string_view item : list.items) {
            std::string text;
            if (!Quote(item, text))
                return false;
            text.insert(text.size() - 1, "\\000");
            std::fprintf(pOut, "    %d, 0x%04X, %zuL, %s,\n", list.nControlId, kComboAddString,
                         item.size() + 1, text.c_str());
        }
    }
    std::fprintf(pOut, "    0\nEND\n");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write-dialog-resource OUT.rc\n");
        return 2;
    }
    std::FILE* pOut = std::fopen(argv[1], "w");
    if (pOut == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool bWritten = Write(pOut, UpgradeUtilityDialogTemplate());
    const bool bClosed = std::fclose(pOut) == 0;
    if (!bWritten || !bClosed) {
        std::fprintf(stderr, "write-dialog-resource: %s\n",
                     bWritten ? "cannot write the script"
                              : "a text of the dialog is not plain ASCII");
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
