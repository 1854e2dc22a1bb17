#include "devices/MPCConnectionTest.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

TEST(MPCConnectionTest, MessageFollowsSshsDiagnosticsFirstMatchFirst)
{
    const QString refused = QStringLiteral(
        "MPC отклонил пароль или ключ. Проверь SSH-доступ и введи пароль ещё раз через настройки устройства.");
    const QString changed = QStringLiteral("Ключ MPC изменился. Проверь устройство и его адрес.");
    const QString other =
        QStringLiteral("Не удалось подключиться к совместимому MPC. Проверь адрес, SSH-доступ и версию системы.");
    const std::pair<const char *, QString> cases[] = {
        {"root@mpc: Permission denied (password).", refused},
        {"@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @", changed},
        {"Host key verification failed.", changed},
        {"Host key verification failed.\nPermission denied", refused},
        {"ssh: connect to host mpc port 22: Connection refused", other},
        {"", other},
    };
    for (const auto &[error, message] : cases)
        EXPECT_EQ(MPCConnectionTest::failureMessage(QString::fromUtf8(error)), message) << error;
}
