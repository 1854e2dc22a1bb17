#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The application's one error: an already localised, user-readable message.
class ScreenError : public std::exception
{
public:
    static ScreenError invalid(const QString &message) { return ScreenError(message); }

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    explicit ScreenError(const QString &message);

    QString m_message;
    QByteArray m_utf8;
};
