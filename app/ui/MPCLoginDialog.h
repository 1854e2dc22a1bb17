#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;

// The login question as a sheet on the window: name, address, SSH port and
// password, whether to remember the password, or a private key file instead.
class MPCLoginDialog : public QDialog
{
    Q_OBJECT

public:
    struct Values
    {
        QString name;
        QString host;
        QString port;
        bool remembersPassword = true;
        std::optional<QString> keyPath;
    };

    // `title`: "Подключить MPC" or "Вход в …"; `hostPlaceholder`: what the
    // address field shows while empty.
    MPCLoginDialog(const QString &title, const Values &initial, const QString &hostPlaceholder,
                   QWidget *parent = nullptr);

    Values values() const;
    // The typed password; the field is emptied, so it lives no longer than needed.
    QString takePassword();

    QLineEdit *nameField() const { return m_name; }
    QLineEdit *hostField() const { return m_host; }
    QLineEdit *portField() const { return m_port; }
    QLineEdit *passwordField() const { return m_password; }
    QCheckBox *rememberBox() const { return m_remember; }
    QPushButton *keyButton() const { return m_keyButton; }
    QPushButton *connectButton() const { return m_connect; }

    // The private key chosen (the key button's chooser calls this).
    void setKeyPath(const QString &path);

private:
    void chooseKey();

    std::optional<QString> m_key;
    QLineEdit *m_name;
    QLineEdit *m_host;
    QLineEdit *m_port;
    QLineEdit *m_password;
    QCheckBox *m_remember;
    QPushButton *m_keyButton;
    QPushButton *m_connect;
};
