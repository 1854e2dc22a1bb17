// ssh's standard error as the user's message, in the two places the user
// meets it: the end of a live view and a failed connection test.
#include "devices/SSHErrorMessage.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

TEST(SSHErrorMessage, EachPlaceNamesTheCauseInItsOwnWordsAndOrder)
{
    const QString sessionChanged = QStringLiteral("Ключ MPC изменился. Проверь устройство и его адрес в списке MPC.");
    const QString sessionRefused =
        QStringLiteral("MPC отклонил пароль или ключ. Открой список MPC → ⓘ → Изменить и проверь данные входа.");
    const QString unsupported = QStringLiteral("Эта модель или версия системы MPC пока не поддерживается захватом экрана.");
    const QString silent = QStringLiteral(
        "MPC не отвечает. Проверь, что он включён, находится в той же сети и разрешает SSH-подключение.");
    const QString testRefused = QStringLiteral(
        "MPC отклонил пароль или ключ. Проверь SSH-доступ и введи пароль ещё раз через настройки устройства.");
    const QString testChanged = QStringLiteral("Ключ MPC изменился. Проверь устройство и его адрес.");
    const QString testOther =
        QStringLiteral("Не удалось подключиться к совместимому MPC. Проверь адрес, SSH-доступ и версию системы.");
    struct Case
    {
        const char *diagnostics;
        QString session; // with the error "boom"
        QString connectionTest;
    };
    const Case cases[] = {
        {"Host key verification failed.\n", sessionChanged, testChanged},
        {"@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@\n", sessionChanged, testChanged},
        {"root@mpc: Permission denied (password).\n", sessionRefused, testRefused},
        // Both named: each place keeps its own order.
        {"Host key verification failed.\nPermission denied\n", sessionChanged, testRefused},
        {"Unsupported MPC firmware build\n", unsupported, testOther},
        {"ssh: connect to host mpc port 22: Connection timed out\n", silent, testOther},
        {"ssh: connect to host mpc port 22: Connection refused\n", silent, testOther},
        {"ssh: connect to host mpc port 22: No route to host\n", silent, testOther},
        {"ssh: connect to host mpc port 22: Host is down\n", silent, testOther},
        {"ssh: connect to host mpc port 22: Network is unreachable\n", silent, testOther},
        // Nothing recognised: the error, then the diagnostics once.
        {"kex_exchange_identification: read: reset\n",
         QStringLiteral("boom\nkex_exchange_identification: read: reset\n"), testOther},
        {"", QStringLiteral("boom"), testOther},
        {"boom\n", QStringLiteral("boom"), testOther},
    };
    for (const Case &c : cases) {
        const QString diagnostics = QString::fromUtf8(c.diagnostics);
        EXPECT_EQ(SSHErrorMessage::forSession(QStringLiteral("boom"), diagnostics), c.session) << c.diagnostics;
        EXPECT_EQ(SSHErrorMessage::forConnectionTest(diagnostics), c.connectionTest) << c.diagnostics;
    }
}
