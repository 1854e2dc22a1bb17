#include "devices/MPCPassword.h"
#include "devices/UUIDText.h"
#include "core/PlatformTexts.h"
#include "core/ScreenError.h"

#include "KeyringItems.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

class MPCPasswordTest : public testing::Test
{
protected:
    void SetUp() override { KeyringItems::clear(); }
};

TEST_F(MPCPasswordTest, SaveReadOverwriteRemove)
{
    const QUuid id = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    EXPECT_EQ(MPCPassword::read(id), std::nullopt);

    MPCPassword::save(QStringLiteral("first"), id);
    MPCPassword::save(QStringLiteral("other"), other);
    EXPECT_EQ(MPCPassword::read(id), QStringLiteral("first"));
    EXPECT_EQ(MPCPassword::read(id, false), QStringLiteral("first"));

    MPCPassword::save(QStringLiteral("second"), id);
    EXPECT_EQ(MPCPassword::read(id), QStringLiteral("second"));
    EXPECT_EQ(KeyringItems::accounts().count(UUIDText::upper(id)), 1);

    MPCPassword::remove(id);
    EXPECT_EQ(MPCPassword::read(id), std::nullopt);
    EXPECT_NO_THROW(MPCPassword::remove(id));
    EXPECT_EQ(MPCPassword::read(other), QStringLiteral("other"));
}

TEST_F(MPCPasswordTest, ItemCarriesServiceAccountAndLabel)
{
    const QUuid id = QUuid::createUuid();
    MPCPassword::save(QStringLiteral("x"), id);
    const QString item = KeyringItems::describe(UUIDText::upper(id));
    EXPECT_TRUE(item.contains(QStringLiteral("attribute.service = com.tessarine.vantler.ssh"))) << item.toStdString();
    EXPECT_TRUE(item.contains(QStringLiteral("attribute.account = ") + UUIDText::upper(id))) << item.toStdString();
    EXPECT_TRUE(item.contains(QStringLiteral("label = Vantler — пароль MPC"))) << item.toStdString();

    // Overwriting changes the secret only.
    MPCPassword::save(QStringLiteral("y"), id);
    EXPECT_TRUE(KeyringItems::describe(UUIDText::upper(id)).contains(QStringLiteral("label = Vantler — пароль MPC")));
}

TEST_F(MPCPasswordTest, EmptyAndNonAsciiPasswords)
{
    const QUuid id = QUuid::createUuid();
    for (const QString &password : {QString(), QStringLiteral("пароль ✓ with spaces  ")}) {
        MPCPassword::save(password, id);
        EXPECT_EQ(MPCPassword::read(id, false), password);
    }
}

TEST_F(MPCPasswordTest, DataThatIsNotUtf8IsAnErrorNotAMissingItem)
{
    const QUuid id = QUuid::createUuid();
    KeyringItems::storeRaw(UUIDText::upper(id), QByteArray("\xff\xfe\x80", 3));
    try {
        MPCPassword::read(id);
        FAIL() << "no error";
    } catch (const ScreenError &error) {
        EXPECT_EQ(error.message(), QString::fromUtf8(PlatformTexts::keychainError).replace("{0}", "0"));
    }
}
