#pragma once

#include "ui/station-model/PortChoices.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

// The ports to serve in a list view with a box to tick each: COM1 to COM16 and the serial
// devices present. Each entry keeps its port's label.
class CWin32PortList {
public:
    // Makes the list in parent, named for screen readers.
    HWND Create(HWND parent, int id, std::string_view name);
    HWND Handle() const { return m_hList; }

    // The entries as the model offers them, filled anew only when their ports differ, so that
    // the operator's place in the list stays; the list tells of the entries it fills
    // (LVN_ITEMCHANGED), as of the operator's ticks.
    void Show(const std::vector<PortChoice>& choices);
    // The ticked ports' labels ("COM3"), in the list's order.
    std::vector<std::string> Chosen() const;

private:
    HWND m_hList = nullptr;
    // The labels behind the entries, which hold pointers to them.
    std::vector<std::unique_ptr<std::string>> m_labels;
};
