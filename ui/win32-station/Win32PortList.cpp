/*
 * Fills a check-box list view from the model's choices and reads the ticked labels back. Each item
 * carries in lParam a pointer to its label in m_labels, so the items and m_labels must change
 * together.
 */
#include "ui/win32-station/Win32PortList.h"

#include "ui/win32-station/Win32Text.h"

#include <commctrl.h>

HWND CWin32PortList::Create(HWND parent, int id, std::string_view name) {
    const auto instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE));
    m_hList = ::CreateWindowExW(
        WS_EX_CLIENTEDGE, WC_LISTVIEWW, WideOf(name).c_str(),
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_LIST | LVS_SHOWSELALWAYS | LVS_SINGLESEL, 0, 0, 0,
        0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    ListView_SetExtendedListViewStyle(m_hList, LVS_EX_CHECKBOXES);
    return m_hList;
}

void CWin32PortList::Show(const std::vector<PortChoice>& choices) {
    bool bSame = static_cast<int>(choices.size()) == ListView_GetItemCount(m_hList);
    // Only labels are compared, so a changed text or bChosen alone does not refill the list.
    for (std::size_t i = 0; bSame && i < choices.size(); ++i)
        bSame = m_labels.size() > i && *m_labels[i] == choices[i].label;
    if (bSame)
        return;
    // The items go before the labels that their lParam points to.
    ListView_DeleteAllItems(m_hList);
    m_labels.clear();
    for (const PortChoice& choice : choices) {
        // Each label has its own allocation, so its address stays the same when m_labels grows.
        m_labels.push_back(std::make_unique<std::string>(choice.label));
        std::wstring text = WideOf(choice.text);
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = static_cast<int>(m_labels.size() - 1);
        item.pszText = text.data();
        item.lParam = reinterpret_cast<LPARAM>(m_labels.back().get());
        const int index = ListView_InsertItem(m_hList, &item);
        // The tick can be set only once the item exists, and it raises LVN_ITEMCHANGED, which the
        // window ignores while it fills the list.
        ListView_SetCheckState(m_hList, index, choice.bChosen);
    }
}

std::vector<std::string> CWin32PortList::Chosen() const {
    std::vector<std::string> ports;
    const int count = ListView_GetItemCount(m_hList);
    for (int i = 0; i < count; ++i) {
        if (!ListView_GetCheckState(m_hList, i))
            continue;
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = i;
        ListView_GetItem(m_hList, &item);
        const auto* label = reinterpret_cast<const std::string*>(item.lParam);
        if (label != nullptr)
            ports.push_back(*label);
    }
    return ports;
}
