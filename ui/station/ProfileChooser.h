#pragma once

#include "ui/station-model/ProfileChoices.h"

#include <QComboBox>
#include <QString>

#include <vector>

// The device profile chooser: the built-ins, the user's own profiles (NAME.toml in the user's
// profiles folder) and a profile file chosen before, then "Open profile…", which asks for a file
// anywhere and offers it once. Its entries hold the set-up's keys: a built-in's name or a profile
// file's path.
class CProfileChooser : public QComboBox {
    Q_OBJECT
public:
    explicit CProfileChooser(QWidget* parent);

    // The chosen profile's key; never "Open profile…".
    QString ChosenKey() const;
    // Chooses the entry of key, adding a profile file not offered yet; false, with the choice
    // left as it was, for another key that is not offered.
    bool Choose(const QString& key);

signals:
    // The operator chose another profile.
    void Chosen();

private:
    int OpenProfileIndex() const { return count() - 1; }
    void OpenProfile();

    std::vector<ProfileChoice> m_choices; // the entries before "Open profile…"
    int m_nChosen = 0;
};
