/*
 * Builds the text line for a judged image, giving details after the verdict only when the image
 * verified.
 */
#include "ui/station-model/ImageLine.h"

#include "ui/station-model/StationFormat.h"

namespace {

constexpr std::size_t kShownDigestDigits = 12;

} // namespace

std::string DescribeImage(const JudgedImage& judged) {
    std::string line(ImageVerdictText(judged.verdict));
    if (!judged.Verified())
        return line;
    line += "  ";
    line += judged.version ? "Version " + std::to_string(*judged.version) : "No version date";
    line += " \u00b7 " + std::to_string(judged.payloadBytes) + " bytes";
    // The rounded size joins the exact count from 1024 up: 98304 bytes adds "(96.0 KiB)".
    if (judged.payloadBytes >= 1024)
        line += " (" + FormatBytes(judged.payloadBytes) + ")";
    line += " \u00b7 SHA-256 " + judged.PayloadSha256().substr(0, kShownDigestDigits);
    return line;
}
