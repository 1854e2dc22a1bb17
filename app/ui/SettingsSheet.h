#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The settings as a sheet on the window: interface language, capture rate,
// sound source and its two channels, the monitoring output and switch, the
// recordings folder and the touch display. Layout only; what the lists hold
// and what saving does is decided by its owner.
class SettingsSheet : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsSheet(QWidget *parent = nullptr);

    QComboBox *language() const { return m_language; }
    QComboBox *rate() const { return m_rate; }
    QComboBox *source() const { return m_source; }
    QComboBox *left() const { return m_left; }
    QComboBox *right() const { return m_right; }
    QComboBox *output() const { return m_output; }
    QCheckBox *monitor() const { return m_monitor; }
    QLineEdit *folder() const { return m_folder; }
    QPushButton *chooseFolder() const { return m_chooseFolder; }
    QCheckBox *touches() const { return m_touches; }
    QCheckBox *reconnect() const { return m_reconnect; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    // A line under the source list about the sound server; empty hides it.
    void setSoundNote(const QString &text);
    QLabel *soundNote() const { return m_soundNote; }

private:
    QComboBox *m_language;
    QComboBox *m_rate;
    QComboBox *m_source;
    QLabel *m_soundNote;
    QComboBox *m_left;
    QComboBox *m_right;
    QComboBox *m_output;
    QCheckBox *m_monitor;
    QLineEdit *m_folder;
    QPushButton *m_chooseFolder;
    QCheckBox *m_touches;
    QCheckBox *m_reconnect;
    QPushButton *m_save;
    QPushButton *m_cancel;
};
