// The device panel's flows as a user goes through them: the list, the login
// sheet, the key chooser, the fingerprint question, information, edit and
// forget, all real dialogs on a window of the offscreen platform, against a
// real sshd that looks like the instrument and the session's real keyring,
// with this executable as ssh's askpass program.
#include "controllers/MPCDevicePanel.h"
#include "devices/MPCDeviceStore.h"
#include "devices/MPCHostKey.h"
#include "devices/MPCPassword.h"
#include "devices/UUIDText.h"
#include "ui/MPCDeviceListPopover.h"
#include "ui/MPCLoginDialog.h"

#include "EventLoop.h"
#include "KeyringItems.h"
#include "QtPrinters.h"
#include "SshServer.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString password = QString::fromLatin1(SshServer::rootPassword);
const QString addressMessage = QStringLiteral("Проверь адрес MPC, порт и частоту кадров");
const QString namePasswordMessage = QStringLiteral("Проверь имя MPC и пароль.");
const QString rejectedMessage = QStringLiteral(
    "MPC отклонил пароль или ключ. Проверь SSH-доступ и введи пароль ещё раз через настройки устройства.");
const QString changedKeyMessage =
    QStringLiteral("Ключ MPC изменился. Проверь адрес и устройство перед новым подключением.");

// What the user types into the login sheet; nothing set leaves a field as it is.
struct Typed
{
    std::optional<QString> name, host, port, password;
    std::optional<bool> remember;
};

QStringList knownHostsFiles()
{
    return QDir(MPCDeviceStore::directory()).entryList({QStringLiteral("*.known_hosts")}, QDir::Files);
}

QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class DevicePanelFlow : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = new SshServer(SshServer::Options{true});
        server->start();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        KeyringItems::clear();
        QDir(MPCDeviceStore::directory()).removeRecursively();
        window.resize(900, 700);
        devicesButton = new QPushButton(QStringLiteral("MPC"), &window);
        window.show();
        startPanel(true);
    }

    void TearDown() override
    {
        if (panel)
            panel->stop();
        panel.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A new panel on the same settings, as at the next launch.
    void startPanel(bool cleanUpStalePasswords)
    {
        panel.reset();
        panel = std::make_unique<MPCDevicePanel>(settings.get());
        panel->onConnect = [this](const MPCDevice &device) { connected.append(device); };
        panel->onDisconnect = [this] {
            // The record is still there when the connection is asked to end.
            disconnectedWith.append(panel->store().devices());
        };
        panel->start(&window, QStringLiteral("127.0.0.1"), 22, cleanUpStalePasswords);
    }

    // The open sheet of this kind on the window.
    template <typename T> T *sheet() const
    {
        for (T *widget : window.findChildren<T *>(Qt::FindDirectChildrenOnly))
            if (widget->isVisible())
                return widget;
        return nullptr;
    }
    template <typename T> T *waitForSheet(int milliseconds = 30000) const
    {
        runUntil([this] { return sheet<T>() != nullptr; }, milliseconds);
        return sheet<T>();
    }
    int openSheets() const
    {
        int count = 0;
        for (QWidget *widget : window.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            count += widget->isWindow() && widget->isVisible();
        return count;
    }

    static QString heading(const MPCLoginDialog *dialog)
    {
        return dialog->findChildren<QLabel *>(Qt::FindDirectChildrenOnly).value(0)->text();
    }

    static void press(QMessageBox *box, const QString &title)
    {
        for (QAbstractButton *button : box->buttons())
            if (button->text() == title) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no button " << title.toStdString() << " on " << box->text().toStdString();
    }

    static void fill(MPCLoginDialog *dialog, const Typed &typed)
    {
        const auto type = [](QLineEdit *field, const std::optional<QString> &text) {
            if (text)
                field->setText(*text);
        };
        type(dialog->nameField(), typed.name);
        type(dialog->hostField(), typed.host);
        type(dialog->portField(), typed.port);
        type(dialog->passwordField(), typed.password);
        if (typed.remember)
            dialog->rememberBox()->setChecked(*typed.remember);
    }

    void settle() { ASSERT_TRUE(runUntil([this] { return !panel->busy(); })); }

    // The list's buttons as they are now (rows replaced by a refresh go first).
    QAbstractButton *listButton(const QString &text) const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QAbstractButton *button : panel->popover().findChildren<QAbstractButton *>())
            if (button->text() == text || button->accessibleName() == text)
                return button;
        return nullptr;
    }

    // The devices button, then "Другой MPC…": the login sheet for a new instrument.
    MPCLoginDialog *addThroughTheList()
    {
        panel->show(devicesButton);
        EXPECT_TRUE(panel->popover().isVisible());
        QAbstractButton *add = listButton(QStringLiteral("Другой MPC…"));
        if (!add)
            return nullptr;
        QTest::mouseClick(add, Qt::LeftButton);
        EXPECT_FALSE(panel->popover().isVisible());
        return sheet<MPCLoginDialog>();
    }

    // The saved row's information button, then one of the sheet's buttons.
    void information(const MPCDevice &device, const QString &choice)
    {
        panel->show(devicesButton);
        QAbstractButton *info = listButton(QStringLiteral("Настройки ") + device.name);
        ASSERT_NE(info, nullptr);
        QTest::mouseClick(info, Qt::LeftButton);
        QMessageBox *box = sheet<QMessageBox>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), device.name);
        EXPECT_EQ(box->informativeText(), device.endpoint() + QStringLiteral("\n\n") + device.fingerprint);
        press(box, choice);
    }

    // A new instrument through the list, the login sheet and the fingerprint
    // question, answered with `trust`.
    void pairNew(const Typed &typed, bool trust = true, const std::optional<QString> &key = std::nullopt)
    {
        MPCLoginDialog *dialog = addThroughTheList();
        ASSERT_NE(dialog, nullptr);
        Typed filled = typed;
        filled.host = filled.host.value_or(QStringLiteral("127.0.0.1"));
        filled.port = filled.port.value_or(QString::number(server->port()));
        fill(dialog, filled);
        if (key)
            chooseKey(dialog, *key);
        QTest::mouseClick(dialog->connectButton(), Qt::LeftButton);
        QMessageBox *question = waitForSheet<QMessageBox>();
        ASSERT_NE(question, nullptr);
        ASSERT_EQ(question->informativeText().contains(serverFingerprint()), true) << question->text().toStdString();
        press(question, trust ? QStringLiteral("Подключиться") : QStringLiteral("Отмена"));
        settle();
    }

    // The login sheet's key button, and a file chosen in its chooser.
    static void chooseKey(MPCLoginDialog *dialog, const QString &path)
    {
        QTest::mouseClick(dialog->keyButton(), Qt::LeftButton);
        auto *chooser = dialog->findChild<QFileDialog *>();
        ASSERT_NE(chooser, nullptr);
        EXPECT_TRUE(chooser->isVisible());
        EXPECT_EQ(chooser->windowTitle(), QStringLiteral("Выбрать закрытый ключ SSH"));
        chooser->selectFile(path);
        static_cast<QDialog *>(chooser)->accept(); // the chooser's own check of the choice
        EXPECT_EQ(dialog->keyButton()->text(), QFileInfo(path).fileName());
    }

    // The failure sheet's text, closed.
    QString failure()
    {
        QMessageBox *box = waitForSheet<QMessageBox>(5000);
        if (!box)
            return QStringLiteral("(no message)");
        EXPECT_EQ(box->text(), QStringLiteral("Подключение к MPC"));
        const QString text = box->informativeText();
        box->accept();
        return text;
    }

    static QString serverFingerprint() { return MPCHostKey(server->hostPublicKey()).fingerprint(); }

    static SshServer *server;
    QTemporaryDir folder;
    std::unique_ptr<QSettings> settings{
        std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat)};
    QWidget window;
    QPushButton *devicesButton = nullptr;
    std::unique_ptr<MPCDevicePanel> panel;
    QList<MPCDevice> connected;
    QList<QList<MPCDevice>> disconnectedWith;
};

SshServer *DevicePanelFlow::server = nullptr;

TEST_F(DevicePanelFlow, NewInstrumentIsConfirmedTestedSavedAndSelected)
{
    MPCLoginDialog *dialog = addThroughTheList();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(heading(dialog), QStringLiteral("Подключить MPC"));
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("Мой MPC"));
    EXPECT_EQ(dialog->hostField()->text(), QString());
    EXPECT_EQ(dialog->hostField()->placeholderText(), QStringLiteral("mpc-key61.local или IP-адрес"));
    EXPECT_EQ(dialog->portField()->text(), QStringLiteral("22"));
    EXPECT_TRUE(dialog->rememberBox()->isChecked());
    EXPECT_EQ(dialog->keyButton()->text(), QStringLiteral("Использовать ключ SSH…"));

    fill(dialog, {QStringLiteral(" Studio MPC\n"), QStringLiteral("\t127.0.0.1 "), QString::number(server->port()),
                  password, std::nullopt});
    QTest::mouseClick(dialog->connectButton(), Qt::LeftButton);
    EXPECT_TRUE(panel->busy());
    QMessageBox *question = waitForSheet<QMessageBox>();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), QStringLiteral("Подключиться к Studio MPC?"));
    EXPECT_EQ(question->informativeText(),
              QStringLiteral("127.0.0.1:%1\n\nОтпечаток ключа MPC\n%2\n\nПри следующих подключениях приложение "
                             "проверит этот ключ.")
                  .arg(server->port())
                  .arg(serverFingerprint()));
    // Nothing is kept before the answer.
    EXPECT_TRUE(knownHostsFiles().isEmpty());
    EXPECT_TRUE(KeyringItems::accounts().isEmpty());
    press(question, QStringLiteral("Подключиться"));
    settle();

    ASSERT_EQ(connected.size(), 1);
    const MPCDevice device = connected.first();
    EXPECT_EQ(device.name, QStringLiteral("Studio MPC"));
    EXPECT_EQ(device.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(device.port, server->port());
    EXPECT_EQ(device.fingerprint, serverFingerprint());
    EXPECT_TRUE(device.remembersPassword);
    EXPECT_EQ(device.passwordID, std::nullopt);
    EXPECT_EQ(panel->store().devices(), QList<MPCDevice>({device}));
    EXPECT_EQ(panel->store().selectedID(), device.id);
    EXPECT_EQ(KeyringItems::accounts(), QStringList({UUIDText::upper(device.id)}));
    EXPECT_EQ(MPCPassword::read(device.id), password);
    EXPECT_EQ(knownHostsFiles(), QStringList({UUIDText::upper(device.id) + QStringLiteral(".known_hosts")}));
    EXPECT_EQ(openSheets(), 0);
    EXPECT_EQ(panel->popover().content().saved.value(0).name, QStringLiteral("Studio MPC"));

    // Remembered: choosing it again connects without a question.
    panel->show(devicesButton);
    QAbstractButton *row = listButton(QStringLiteral("Studio MPC"));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_TRUE(panel->busy());
    settle();
    EXPECT_EQ(connected.size(), 2);
    EXPECT_EQ(openSheets(), 0);
}

TEST_F(DevicePanelFlow, WrongPasswordIsReportedAndItsItemRemoved)
{
    MPCLoginDialog *dialog = addThroughTheList();
    ASSERT_NE(dialog, nullptr);
    fill(dialog, {std::nullopt, QStringLiteral("127.0.0.1"), QString::number(server->port()),
                  QStringLiteral("not the password"), true});
    QTest::mouseClick(dialog->connectButton(), Qt::LeftButton);
    QMessageBox *question = waitForSheet<QMessageBox>();
    ASSERT_NE(question, nullptr);
    press(question, QStringLiteral("Подключиться"));
    // The typed password waits under an identifier of its own for the test login.
    const std::optional<QUuid> typed = panel->pairing().pendingPasswordID();
    ASSERT_TRUE(typed);
    EXPECT_EQ(KeyringItems::accounts(), QStringList({UUIDText::upper(*typed)}));
    settle();

    EXPECT_EQ(failure(), rejectedMessage);
    EXPECT_TRUE(KeyringItems::accounts().isEmpty());
    EXPECT_EQ(panel->pairing().pendingPasswordID(), std::nullopt);
    EXPECT_TRUE(connected.isEmpty());
    EXPECT_TRUE(panel->store().devices().isEmpty());
    EXPECT_EQ(panel->store().selectedID(), std::nullopt);
    // The key was pinned before the login was tried.
    EXPECT_EQ(knownHostsFiles().size(), 1);
}

TEST_F(DevicePanelFlow, DecliningTheFingerprintStoresNothing)
{
    pairNew({QStringLiteral("Studio"), std::nullopt, std::nullopt, password, true}, false);
    EXPECT_TRUE(connected.isEmpty());
    EXPECT_TRUE(panel->store().devices().isEmpty());
    EXPECT_TRUE(knownHostsFiles().isEmpty());
    EXPECT_TRUE(KeyringItems::accounts().isEmpty());
    EXPECT_EQ(openSheets(), 0);
}

TEST_F(DevicePanelFlow, EditRunsThePairingAgainUnderTheSameIdentity)
{
    pairNew({QStringLiteral("Studio"), std::nullopt, std::nullopt, password, false});
    ASSERT_EQ(connected.size(), 1);
    const MPCDevice before = connected.first();

    information(before, QStringLiteral("Изменить…"));
    // The sheet opens on the next turn, once the information is gone.
    MPCLoginDialog *dialog = waitForSheet<MPCLoginDialog>(3000);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(heading(dialog), QStringLiteral("Вход в Studio"));
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("Studio"));
    EXPECT_EQ(dialog->hostField()->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(dialog->portField()->text(), QString::number(server->port()));
    EXPECT_FALSE(dialog->rememberBox()->isChecked());
    EXPECT_TRUE(dialog->passwordField()->text().isEmpty());

    fill(dialog, {QStringLiteral("Studio B"), std::nullopt, std::nullopt, password, true});
    QTest::mouseClick(dialog->connectButton(), Qt::LeftButton);
    // While it runs, the row shows it.
    EXPECT_TRUE(panel->popover().content().busy);
    ASSERT_EQ(panel->popover().content().saved.size(), 1);
    EXPECT_TRUE(panel->popover().content().saved[0].detail.startsWith(QStringLiteral("Подключаемся…")));
    EXPECT_EQ(panel->popover().content().saved[0].colour, MPCDeviceListPopover::systemOrange());
    settle();

    // The pinned key matched: no question.
    EXPECT_EQ(openSheets(), 0);
    ASSERT_EQ(connected.size(), 2);
    const MPCDevice after = connected.last();
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.name, QStringLiteral("Studio B"));
    EXPECT_TRUE(after.remembersPassword);
    EXPECT_EQ(panel->store().devices(), QList<MPCDevice>({after}));
    EXPECT_EQ(MPCPassword::read(after.id), password);
}

TEST_F(DevicePanelFlow, ChangedHostKeyIsRefused)
{
    pairNew({QStringLiteral("Studio"), std::nullopt, std::nullopt, QString(), std::nullopt}, true,
            server->clientKey());
    ASSERT_EQ(connected.size(), 1);
    const MPCDevice device = connected.first();
    const QString pinned = fileText(device.knownHosts());

    server->changeHostKey();
    information(device, QStringLiteral("Изменить…"));
    MPCLoginDialog *dialog = waitForSheet<MPCLoginDialog>(3000);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->keyButton()->text(), QStringLiteral("Выбран ключ SSH…"));
    QTest::mouseClick(dialog->connectButton(), Qt::LeftButton);
    settle();

    EXPECT_EQ(failure(), changedKeyMessage);
    EXPECT_EQ(connected.size(), 1);
    EXPECT_EQ(panel->store().devices(), QList<MPCDevice>({device}));
    EXPECT_EQ(fileText(device.knownHosts()), pinned);
    EXPECT_TRUE(KeyringItems::accounts().isEmpty());
}

TEST_F(DevicePanelFlow, PasswordNotRememberedLivesOnlyWhileTheApplicationRuns)
{
    pairNew({QStringLiteral("Studio"), std::nullopt, std::nullopt, password, false});
    ASSERT_EQ(connected.size(), 1);
    const MPCDevice device = connected.first();
    const QStringList item{UUIDText::upper(device.id)};
    EXPECT_FALSE(device.remembersPassword);
    EXPECT_EQ(KeyringItems::accounts(), item);

    // Released when the controller is done with the connection.
    panel->releaseTemporaryPassword(std::nullopt);
    EXPECT_EQ(KeyringItems::accounts(), item);
    panel->releaseTemporaryPassword(device.id);
    EXPECT_TRUE(KeyringItems::accounts().isEmpty());

    // Choosing it asks for the password again, without the fingerprint question.
    panel->show(devicesButton);
    QAbstractButton *row = listButton(QStringLiteral("Studio"));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    MPCLoginDialog *dialog = sheet<MPCLoginDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(heading(dialog), QStringLiteral("Вход в Studio"));
    fill(dialog, {std::nullopt, std::nullopt, std::nullopt, password, std::nullopt});
    QTest::mouseClick(dialog->connectButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(connected.size(), 2);
    EXPECT_EQ(KeyringItems::accounts(), item);

    // Removed when the panel stops.
    panel->stop();
    EXPECT_TRUE(KeyringItems::accounts().isEmpty());

    // Left behind by a run that never stopped: kept for an installer's
    // handoff launch, removed at the next ordinary one.
    MPCPassword::save(password, device.id);
    startPanel(false);
    EXPECT_EQ(KeyringItems::accounts(), item);
    startPanel(true);
    EXPECT_TRUE(KeyringItems::accounts().isEmpty());
    EXPECT_EQ(panel->store().devices().size(), 1);
}

TEST_F(DevicePanelFlow, KeyFileLoginDeletesAStoredPassword)
{
    pairNew({QStringLiteral("Studio"), std::nullopt, std::nullopt, password, true});
    ASSERT_EQ(connected.size(), 1);
    const MPCDevice device = connected.first();
    ASSERT_EQ(KeyringItems::accounts(), QStringList({UUIDText::upper(device.id)}));

    information(device, QStringLiteral("Изменить…"));
    MPCLoginDialog *dialog = waitForSheet<MPCLoginDialog>(3000);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->rememberBox()->isChecked());
    chooseKey(dialog, server->clientKey());
    QTest::mouseClick(dialog->connectButton(), Qt::LeftButton);
    settle();

    ASSERT_EQ(connected.size(), 2);
    const MPCDevice after = connected.last();
    EXPECT_EQ(after.keyPath, server->clientKey());
    // The box stayed ticked, but a key login keeps no password.
    EXPECT_FALSE(after.remembersPassword);
    EXPECT_TRUE(KeyringItems::accounts().isEmpty());
    EXPECT_EQ(panel->store().selected(), after);
}

TEST_F(DevicePanelFlow, ForgetRemovesEverythingAndDisconnectsTheSelectedOneFirst)
{
    pairNew({QStringLiteral("First"), std::nullopt, std::nullopt, password, true});
    pairNew({QStringLiteral("Second"), std::nullopt, std::nullopt, password, true});
    ASSERT_EQ(connected.size(), 2);
    const MPCDevice first = connected[0], second = connected[1];
    ASSERT_EQ(panel->store().selectedID(), second.id);
    ASSERT_EQ(KeyringItems::accounts().size(), 2);

    // Not the selected one: nothing to disconnect.
    information(first, QStringLiteral("Забыть MPC"));
    EXPECT_TRUE(disconnectedWith.isEmpty());
    EXPECT_EQ(panel->store().devices(), QList<MPCDevice>({second}));
    EXPECT_EQ(panel->store().selectedID(), second.id);
    EXPECT_FALSE(QFileInfo::exists(first.knownHosts()));
    EXPECT_EQ(KeyringItems::accounts(), QStringList({UUIDText::upper(second.id)}));

    information(second, QStringLiteral("Забыть MPC"));
    ASSERT_EQ(disconnectedWith.size(), 1);
    EXPECT_EQ(disconnectedWith[0], QList<MPCDevice>({second}));
    EXPECT_TRUE(panel->store().devices().isEmpty());
    EXPECT_EQ(panel->store().selectedID(), std::nullopt);
    EXPECT_TRUE(knownHostsFiles().isEmpty());
    EXPECT_TRUE(KeyringItems::accounts().isEmpty());
    EXPECT_TRUE(panel->popover().content().saved.isEmpty());
    EXPECT_EQ(openSheets(), 0);
}

TEST_F(DevicePanelFlow, EverythingElseWaitsWhileBusy)
{
    pairNew({QStringLiteral("Studio"), std::nullopt, std::nullopt, QString(), std::nullopt}, true,
            server->clientKey());
    ASSERT_EQ(connected.size(), 1);
    const MPCDevice saved = connected.first();
    const QString savedID = UUIDText::upper(saved.id);

    // A second instrument waits at its fingerprint question.
    MPCLoginDialog *dialog = addThroughTheList();
    ASSERT_NE(dialog, nullptr);
    fill(dialog, {QStringLiteral("Other"), QStringLiteral("127.0.0.1"), QString::number(server->port()), password,
                  true});
    QTest::mouseClick(dialog->connectButton(), Qt::LeftButton);
    QMessageBox *question = waitForSheet<QMessageBox>();
    ASSERT_NE(question, nullptr);
    const std::optional<QUuid> pending = panel->pairing().pendingID();
    ASSERT_TRUE(panel->busy() && pending && *pending != saved.id);

    panel->show(devicesButton);
    EXPECT_EQ(panel->popover().content().status, QStringLiteral("Проверяем подключение к MPC…"));
    QAbstractButton *row = listButton(QStringLiteral("Studio"));
    QAbstractButton *info = listButton(QStringLiteral("Настройки Studio"));
    ASSERT_TRUE(row && info);
    EXPECT_FALSE(row->isEnabled());
    EXPECT_FALSE(info->isEnabled());
    panel->chooseRow(QStringLiteral("saved:") + savedID);
    panel->deviceInfo(savedID);
    panel->addDevice();
    EXPECT_EQ(openSheets(), 1);
    EXPECT_EQ(sheet<QMessageBox>(), question);
    EXPECT_EQ(panel->pairing().pendingID(), pending);

    // Cancelling ends it, and nothing of the second instrument is kept.
    press(question, QStringLiteral("Отмена"));
    EXPECT_FALSE(panel->busy());
    spin(300);
    EXPECT_EQ(connected.size(), 1);
    EXPECT_EQ(panel->store().devices(), QList<MPCDevice>({saved}));
    EXPECT_EQ(knownHostsFiles().size(), 1);
    EXPECT_TRUE(KeyringItems::accounts().isEmpty());
    EXPECT_EQ(panel->popover().content().status, panel->discovery().message());
}

TEST_F(DevicePanelFlow, UnusableEntriesAreRefusedAndNothingIsSaved)
{
    const struct
    {
        const char *what;
        Typed typed;
        QString message;
    } cases[] = {
        {"name of white space", {QStringLiteral(" \t\n"), {}, {}, {}, {}}, namePasswordMessage},
        {"name with a control character", {QStringLiteral("MPC\x07"), {}, {}, {}, {}}, namePasswordMessage},
        {"name with a line break inside", {QStringLiteral("MPC\nLive"), {}, {}, {}, {}}, namePasswordMessage},
        {"name with an escape sequence", {QStringLiteral("MPC \x1b[2J"), {}, {}, {}, {}}, namePasswordMessage},
        {"password with a line feed", {{}, {}, {}, QStringLiteral("pass\nword"), {}}, namePasswordMessage},
        {"password ending in a carriage return", {{}, {}, {}, QStringLiteral("password\r"), {}}, namePasswordMessage},
        {"port 0", {{}, {}, QStringLiteral("0"), {}, {}}, addressMessage},
        {"port 65536", {{}, {}, QStringLiteral("65536"), {}, {}}, addressMessage},
        {"negative port", {{}, {}, QStringLiteral("-22"), {}, {}}, addressMessage},
        {"port as text", {{}, {}, QStringLiteral("ssh"), {}, {}}, addressMessage},
        {"port with a unit", {{}, {}, QStringLiteral("22 tcp"), {}, {}}, addressMessage},
        {"empty port", {{}, {}, QString(), {}, {}}, addressMessage},
        {"host with a space", {{}, QStringLiteral("mpc one.local"), {}, {}, {}}, addressMessage},
        {"host with a tab inside", {{}, QStringLiteral("mpc\tone"), {}, {}, {}}, addressMessage},
        {"empty host", {{}, QStringLiteral("  "), {}, {}, {}}, addressMessage},
        {"host that is an ssh option", {{}, QStringLiteral("-oProxyCommand=touch"), {}, {}, {}}, addressMessage},
    };
    for (const auto &c : cases) {
        MPCLoginDialog *dialog = addThroughTheList();
        ASSERT_NE(dialog, nullptr) << c.what;
        fill(dialog, {QStringLiteral("Studio"), QStringLiteral("127.0.0.1"), QString::number(server->port()), password,
                      true});
        fill(dialog, c.typed);
        QTest::mouseClick(dialog->connectButton(), Qt::LeftButton);
        EXPECT_FALSE(panel->busy()) << c.what;
        EXPECT_EQ(failure(), c.message) << c.what;
        EXPECT_EQ(openSheets(), 0) << c.what;
    }
    spin(200);
    EXPECT_TRUE(connected.isEmpty());
    EXPECT_TRUE(panel->store().devices().isEmpty());
    EXPECT_TRUE(knownHostsFiles().isEmpty());
    EXPECT_TRUE(KeyringItems::accounts().isEmpty());
}
