#include "ui/station/ProfileChooser.h"

#include "profile/ProfileFolder.h"
#include "ui/station/QtText.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QTimer>

#include <filesystem>

namespace {

// The user's profiles folder; empty when the environment names no home for it.
QString ProfileFolderPath() {
    return QString::fromStdU16String(UserProfileFolder().u16string());
}

} // namespace

CProfileChooser::CProfileChooser(QWidget* parent) : QComboBox(parent) {
    setObjectName(QStringLiteral("profile"));
    m_choices = ListProfileChoices(UserProfileFolder());
    for (const ProfileChoice& choice : m_choices) {
        addItem(QStringOf(choice.text), QStringOf(choice.key));
        if (IsProfileFileKey(choice.key))
            setItemData(count() - 1, QStringOf(choice.key), Qt::ToolTipRole);
    }
    // No key: choosing it asks for a file.
    addItem(QStringOf(kOpenProfileText));
    QString tip = QStringOf(station_text::kProfile.tip);
    if (const QString folder = ProfileFolderPath(); !folder.isEmpty())
        tip += QStringOf(station_text::kProfileFolderTip) + folder;
    setToolTip(tip);
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index != OpenProfileIndex()) {
            m_nChosen = index;
            emit Chosen();
        } else {
            // Once the list has closed: the file dialog is a window of its own.
            QTimer::singleShot(0, this, &CProfileChooser::OpenProfile);
        }
    });
}

QString CProfileChooser::ChosenKey() const {
    return itemData(m_nChosen).toString();
}

bool CProfileChooser::Choose(const QString& key) {
    const auto place = KeepChosenProfile(m_choices, key.toStdString());
    if (!place)
        return false;
    const int index = static_cast<int>(*place);
    const QSignalBlocker quiet(this);
    if (index == OpenProfileIndex()) {
        // A file chosen before, or since gone: offered again, so that Start can say what is wrong.
        const ProfileChoice& choice = m_choices.back();
        insertItem(index, QStringOf(choice.text), QStringOf(choice.key));
        setItemData(index, QStringOf(choice.key), Qt::ToolTipRole);
    }
    setCurrentIndex(index);
    m_nChosen = index;
    return true;
}

void CProfileChooser::OpenProfile() {
    if (currentIndex() != OpenProfileIndex())
        return;
    // Start where the chosen profile file lies, else in the user's profiles folder, else home.
    QString folder = ProfileFolderPath();
    if (IsProfileFileKey(ChosenKey().toStdString()))
        folder = QFileInfo(ChosenKey()).absolutePath();
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    const QString path =
        QFileDialog::getOpenFileName(window(), QStringOf(station_text::kProfileChooserTitle),
                                     folder, QtFileFilter(station_text::kProfileFilters));
    if (path.isEmpty()) {
        const QSignalBlocker quiet(this);
        setCurrentIndex(m_nChosen);
        return;
    }
    Choose(QStringOf(FileProfileChoice(std::filesystem::path(path.toStdU16String())).key));
    emit Chosen();
}
