/*
 * Builds the one line that sums up a judged image, left to right from the verdict. An image that
 * is not verified stops at the verdict, so its other fields are never read.
 */
#include "ui/station/ImageSummary.h"

#include "ui/station-model/StationFormat.h"

QString VerdictText(ImageVerdict verdict) {
    const std::string_view text = ImageVerdictText(verdict);
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString DescribeImage(const JudgedImage& judged) {
    QString line = VerdictText(judged.verdict);
    if (!judged.Verified())
        return line;
    line += QStringLiteral("  ");
    line += judged.version ? QStringLiteral("Version %1").arg(*judged.version)
                           : QStringLiteral("No version date");
    line += QStringLiteral(" · %1 bytes").arg(judged.payloadBytes);
    // 98304 bytes add "(96.0 KiB)", as 98304 / 1024 = 96; below 1024 the byte count stands alone.
    if (judged.payloadBytes >= 1024)
        line += QStringLiteral(" (") + QString::fromStdString(FormatBytes(judged.payloadBytes)) +
                QLatin1Char(')');
    line += QStringLiteral(" · SHA-256 ") + QString::fromLatin1(judged.PayloadSha256()).left(12);
    return line;
}
