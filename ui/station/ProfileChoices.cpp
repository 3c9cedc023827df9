/*
 * Collects the profiles on offer, each as a display text and a key. Built-ins use their name as
 * key and files their absolute path, and IsProfileFileKey tells the two apart by that difference
 * alone.
 */
#include "ui/station/ProfileChoices.h"

#include "profile/BuiltinProfiles.h"
#include "profile/ProfileFolder.h"
#include "ui/station-model/ProfileWords.h"

#include <QDir>
#include <QFileInfo>

#include <string>

namespace {

const QString kProfileSuffix = QStringLiteral(".toml");

QString BuiltinText(std::string_view name) {
    return QString::fromStdString(BuiltinProfileTitle(name));
}

} // namespace

std::vector<ProfileChoice> ListProfileChoices() {
    std::vector<ProfileChoice> choices;
    for (const std::string_view name : BuiltinProfileNames())
        choices.push_back(
            ProfileChoice{BuiltinText(name),
                          QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))});
    const QString folder = ProfileFolderPath();
    // QDir takes an empty path as the working directory, so without this return the *.toml files
    // lying there would be offered.
    if (folder.isEmpty())
        return choices;
    // QDir matches name filters regardless of case, so "BOARD.TOML" is listed too.
    const QFileInfoList files = QDir(folder).entryInfoList(
        {QLatin1Char('*') + kProfileSuffix}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& file : files)
        choices.push_back(FileProfileChoice(file.absoluteFilePath()));
    return choices;
}

bool IsProfileFileKey(const QString& key) {
    // "uboot" is relative and so a built-in; "/home/me/my-board.toml" is absolute and so a file.
    return QDir::isAbsolutePath(key);
}

ProfileChoice FileProfileChoice(const QString& path) {
    const QFileInfo file(path);
    QString text = file.fileName();
    // Only the last suffix goes, in any case: "my-board.v2.TOML" becomes "my-board.v2". The file
    // itself is not opened and need not exist.
    if (text.endsWith(kProfileSuffix, Qt::CaseInsensitive))
        text.chop(kProfileSuffix.size());
    return ProfileChoice{text, file.absoluteFilePath()};
}

QString ProfileFolderPath() {
    const std::filesystem::path folder = UserProfileFolder();
    return folder.empty() ? QString() : QString::fromStdU16String(folder.u16string());
}
