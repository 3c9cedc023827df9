/*
 * Judges an image file in steps that each need the one before: open, header check, then version,
 * size and payload hash. A failed step returns early with its own text and leaves the later fields
 * at their defaults. DescribeImage turns the result into one line and reads those fields only for
 * a verified image.
 */
#include "ui/station/ImageVerdict.h"

#include "image/FirmwareImage.h"
#include "ui/station/PortTile.h"

#include <QCryptographicHash>

#include <array>

ImageVerdict JudgeImage(const QString& path) {
    ImageVerdict verdict;
    CFirmwareImage image;
    // kind still holds its default, NotFound, so only the text needs setting here.
    if (!image.Open(path.toStdU16String())) {
        verdict.text = QStringLiteral("File NOT found!");
        return verdict;
    }
    image.ReadHeader();
    if (!image.CheckHeader()) {
        verdict.kind = ImageVerdict::Kind::Invalid;
        verdict.text = QStringLiteral("Invalid File!");
        return verdict;
    }
    verdict.kind = ImageVerdict::Kind::Verified;
    verdict.text = QStringLiteral("File verified!");
    // Without a version in the header the optional stays empty, which DescribeImage words as "No
    // version date".
    if (image.Header().hasVersion != 0)
        verdict.version = image.VersionNumber();
    verdict.payloadBytes = image.PayloadSize();

    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::array<std::uint8_t, 64 * 1024> chunk{};
    image.RewindToPayload();
    // A read shorter than the chunk ends the loop: 98304 bytes come as 65536 and then 32768. A
    // payload of exactly 65536 takes a second read of 0 bytes, which adds nothing to the hash.
    for (;;) {
        const std::uint32_t count = image.ReadPayload(chunk.data(), chunk.size());
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(chunk.data()), count));
        if (count < chunk.size())
            break;
    }
    verdict.payloadSha256 = QString::fromLatin1(hash.result().toHex());
    return verdict;
}

QString DescribeImage(const ImageVerdict& verdict) {
    if (verdict.kind != ImageVerdict::Kind::Verified)
        return verdict.text;
    QString line = verdict.text + QStringLiteral("  ");
    line += verdict.version ? QStringLiteral("Version %1").arg(*verdict.version)
                            : QStringLiteral("No version date");
    line += QStringLiteral(" · %1 bytes").arg(verdict.payloadBytes);
    if (verdict.payloadBytes >= 1024)
        line += QStringLiteral(" (") +
                FormatBytes(static_cast<std::uint64_t>(verdict.payloadBytes)) + QLatin1Char(')');
    line += QStringLiteral(" · SHA-256 ") + verdict.payloadSha256.left(12);
    return line;
}
