#pragma once

#include "transfer/UpgradeStatusTexts.h"

#include <functional>
#include <string>
#include <string_view>

// The status texts as whole lines without their line ends, for front ends that show a unit line
// by line (the station's board, tiles and event list): a text that does not end its line
// ("Connecting....") waits for the text that ends it (" Connected.\r\n").
class CStatusLines : public IStatusTextView {
public:
    explicit CStatusLines(std::function<void(const std::string&)> onLine)
        : m_onLine(std::move(onLine)) {}

    // Replacing starts afresh, dropping a line begun.
    void SetStatusText(std::string_view text) override;
    void AppendStatusText(std::string_view text) override;

    // Tells the line begun and not ended, if any, and starts afresh.
    void Flush();

    // Drops the line begun.
    void Clear() { m_begun.clear(); }

private:
    std::function<void(const std::string&)> m_onLine;
    std::string m_begun;
};
