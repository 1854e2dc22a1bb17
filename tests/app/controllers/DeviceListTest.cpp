// The device list: which rows it shows for the saved instruments, the
// connection state and what discovery found, and how the popup draws them.
#include "controllers/MPCDevicePanel.h"
#include "devices/MPCDiscovery.h"
#include "devices/UUIDText.h"
#include "ui/MPCDeviceListPopover.h"

#include "QtPrinters.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

QUuid uuid(int n)
{
    return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

MPCDevice saved(int n, const QString &name, const QString &host, std::optional<QString> discoveryID = std::nullopt)
{
    return {uuid(n), name, host, 22, QStringLiteral("root"), discoveryID, QStringLiteral("SHA256:x"),
            std::nullopt, true, std::nullopt};
}

MPCDiscovered found(const QString &name, const QString &type, const QString &host, const QStringList &addresses,
                    std::optional<int> port = 22, bool unresolved = false)
{
    return {MPCDiscovery::identifier(QStringLiteral("local."), type, name), name, host, addresses, port, unresolved};
}

MPCDiscovered ssh(const QString &name, const QString &host, std::optional<int> port = 22)
{
    return found(name, QStringLiteral("_ssh._tcp."), host, {QStringLiteral("192.168.7.1")}, port);
}

QString colourName(const QColor &colour)
{
    if (colour == MPCDeviceListPopover::systemGreen())
        return QStringLiteral("green");
    if (colour == MPCDeviceListPopover::systemOrange())
        return QStringLiteral("orange");
    if (colour == MPCDeviceListPopover::secondaryLabel())
        return QStringLiteral("secondary");
    return colour.name(QColor::HexArgb);
}

// "name | detail | symbol colour", one per row.
QStringList describe(const QList<MPCDeviceListRow> &rows)
{
    QStringList lines;
    for (const MPCDeviceListRow &row : rows)
        lines << row.name + QStringLiteral(" | ") + row.detail + QStringLiteral(" | ") + row.symbol + u' '
                     + colourName(row.colour);
    return lines;
}

const QString searching = QStringLiteral("Ищем MPC в локальной сети…");

} // namespace

TEST(DeviceListContent, RowsForTheStateAndWhatWasFound)
{
    struct Case
    {
        const char *what;
        QList<MPCDevice> devices;
        std::optional<QUuid> connected, connecting, pending;
        QSet<QUuid> online;
        QList<MPCDiscovered> found;
        bool busy;
        QString status;
        QStringList savedRows, foundRows;
    };
    const QString idle = QStringLiteral(" | hifispeaker.fill secondary");
    const Case cases[] = {
        {"nothing saved, nothing found", {}, {}, {}, {}, {}, {}, false, searching, {}, {}},
        {"saved by name with numbers by value, found in plain text order",
         {saved(1, QStringLiteral("MPC 10"), QStringLiteral("10.0.0.10")),
          saved(2, QStringLiteral("MPC 2"), QStringLiteral("10.0.0.2")),
          saved(3, QStringLiteral("mpc 3"), QStringLiteral("10.0.0.3"))},
         {}, {}, {}, {},
         {ssh(QStringLiteral("MPC 2"), QStringLiteral("mpc-two.local")),
          ssh(QStringLiteral("MPC 10"), QStringLiteral("mpc-ten.local"), std::nullopt)},
         false, searching,
         {QStringLiteral("MPC 2 | Не в сети · 10.0.0.2:22") + idle,
          QStringLiteral("mpc 3 | Не в сети · 10.0.0.3:22") + idle,
          QStringLiteral("MPC 10 | Не в сети · 10.0.0.10:22") + idle},
         {QStringLiteral("MPC 10 | mpc-ten.local · проверь SSH-доступ") + idle,
          QStringLiteral("MPC 2 | mpc-two.local · готов к подключению") + idle}},
        {"names equal but for letter case keep their stored order",
         {saved(2, QStringLiteral("Studio"), QStringLiteral("b.local")),
          saved(1, QStringLiteral("studio"), QStringLiteral("a.local"))},
         {}, {}, {}, {}, {}, false, searching,
         {QStringLiteral("Studio | Не в сети · b.local:22") + idle,
          QStringLiteral("studio | Не в сети · a.local:22") + idle},
         {}},
        {"connected beats connecting and online; connecting and pending beat online",
         {saved(1, QStringLiteral("A"), QStringLiteral("a.local")),
          saved(2, QStringLiteral("B"), QStringLiteral("b.local")),
          saved(3, QStringLiteral("C"), QStringLiteral("c.local")),
          saved(4, QStringLiteral("D"), QStringLiteral("d.local")),
          saved(5, QStringLiteral("E"), QStringLiteral("e.local"))},
         uuid(1), uuid(1), uuid(2), {uuid(1), uuid(2), uuid(4)}, {}, false, searching,
         {QStringLiteral("A | Подключено · a.local:22 | checkmark.circle.fill green"),
          QStringLiteral("B | Подключаемся… · b.local:22 | hifispeaker.fill orange"),
          QStringLiteral("C | Не в сети · c.local:22") + idle,
          QStringLiteral("D | Доступен · d.local:22") + idle,
          QStringLiteral("E | Не в сети · e.local:22") + idle},
         {}},
        {"the instrument being paired",
         {saved(1, QStringLiteral("A"), QStringLiteral("a.local"))}, {}, {}, uuid(1), {uuid(1)}, {}, true,
         QStringLiteral("Проверяем подключение к MPC…"),
         {QStringLiteral("A | Подключаемся… · a.local:22 | hifispeaker.fill orange")}, {}},
        {"found services that are saved ones: by discovery id, by host in any case, by address",
         {saved(1, QStringLiteral("By id"), QStringLiteral("10.0.0.1"),
                MPCDiscovery::identifier(QStringLiteral("local."), QStringLiteral("_ssh._tcp."),
                                         QStringLiteral("MPC Live"))),
          saved(2, QStringLiteral("By host"), QStringLiteral("MPC-One.local")),
          saved(3, QStringLiteral("By address"), QStringLiteral("192.168.7.33"))},
         {}, {}, {}, {uuid(2)},
         {ssh(QStringLiteral("MPC Live"), QStringLiteral("mpc-live.local")),
          ssh(QStringLiteral("MPC ONE"), QStringLiteral("mpc-one.local")),
          found(QStringLiteral("MPC THREE"), QStringLiteral("_inmusic-device._tcp."), QStringLiteral("mpc-three.local"),
                {QStringLiteral("fe80::1%lo"), QStringLiteral("192.168.7.33")}),
          ssh(QStringLiteral("MPC Other"), QStringLiteral("mpc-other.local"))},
         false, searching,
         {QStringLiteral("By address | Не в сети · 192.168.7.33:22") + idle,
          QStringLiteral("By host | Доступен · MPC-One.local:22") + idle,
          QStringLiteral("By id | Не в сети · 10.0.0.1:22") + idle},
         {QStringLiteral("MPC Other | mpc-other.local · готов к подключению") + idle}},
        {"one row per host, whatever the service type",
         {}, {}, {}, {}, {},
         {found(QStringLiteral("MPC Key 61"), QStringLiteral("_ssh._tcp."), QStringLiteral("mpc-key.local"), {}),
          found(QStringLiteral("MPC Key 61"), QStringLiteral("_inmusic-device._tcp."), QStringLiteral("mpc-key.local"),
                {})},
         false, searching, {}, {QStringLiteral("MPC Key 61 | mpc-key.local · готов к подключению") + idle}},
        {"a host the system cannot resolve says so",
         {}, {}, {}, {}, {},
         {found(QStringLiteral("MPC Key 61"), QStringLiteral("_ssh._tcp."), QStringLiteral("mpc-key.local"),
                {QStringLiteral("192.168.7.9")}, std::nullopt, true)},
         false, searching, {},
         {QStringLiteral("MPC Key 61 | mpc-key.local · система не находит это имя, подключись по IP-адресу") + idle}},
    };
    for (const Case &c : cases) {
        QMap<QString, MPCDiscovered> services;
        for (const MPCDiscovered &entry : c.found)
            services.insert(entry.id, entry);
        const MPCDeviceListContent content = MPCDevicePanel::listContent(
            c.devices, c.connected, c.connecting, c.pending, c.online, services, c.busy, searching);
        EXPECT_EQ(content.status, c.status) << c.what;
        EXPECT_EQ(content.busy, c.busy) << c.what;
        EXPECT_EQ(describe(content.saved), c.savedRows) << c.what;
        EXPECT_EQ(describe(content.found), c.foundRows) << c.what;
        // Each row carries what its action needs: the record's id in upper
        // case, or the service's identifier.
        for (const MPCDeviceListRow &row : content.saved)
            EXPECT_TRUE(row.saved && UUIDText::parse(row.id) && row.id == row.id.toUpper()) << c.what;
        for (const MPCDeviceListRow &row : content.found)
            EXPECT_TRUE(!row.saved && services.contains(row.id)) << c.what;
    }
}

namespace {

// The popup's widgets as they are now (rows replaced by a refresh go first).
template <typename T> QList<T *> current(const QWidget &popover)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return popover.findChildren<T *>();
}

QStringList labelTexts(const QWidget &popover)
{
    QStringList texts;
    for (const QLabel *label : current<QLabel>(popover))
        if (!label->text().isEmpty())
            texts << label->text();
    return texts;
}

QAbstractButton *buttonNamed(const QWidget &popover, const QString &accessibleName)
{
    for (QAbstractButton *button : current<QAbstractButton>(popover))
        if (button->accessibleName() == accessibleName)
            return button;
    return nullptr;
}

MPCDeviceListRow row(const QString &name, const QString &detail, const QString &id, bool isSaved)
{
    return {name, detail, QStringLiteral("hifispeaker.fill"), MPCDeviceListPopover::secondaryLabel(), id, isSaved};
}

} // namespace

TEST(DeviceListPopover, PlaceholderUntilSomethingIsFound)
{
    MPCDeviceListPopover popover;
    popover.setContent({searching, {}, {}, false});
    popover.show();
    const QStringList texts = labelTexts(popover);
    EXPECT_TRUE(texts.contains(QStringLiteral("MPC в сети")));
    EXPECT_TRUE(texts.contains(searching));
    EXPECT_FALSE(texts.contains(QStringLiteral("Мои MPC")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Другие MPC")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Доступные MPC появятся здесь")));
    EXPECT_NE(buttonNamed(popover, QStringLiteral("Обновить список MPC")), nullptr);
}

TEST(DeviceListPopover, RowsChooseAndOpenTheirInstrumentAndWaitWhileBusy)
{
    const QString id = QStringLiteral("00000000-0000-4000-8000-000000000001");
    const QString service(64, u'a');
    MPCDeviceListContent content{QStringLiteral("Выбери MPC для подключения"),
                                 {row(QStringLiteral("MPC 2"), QStringLiteral("Доступен · 10.0.0.2:22"), id, true)},
                                 {row(QStringLiteral("MPC ONE"), QStringLiteral("mpc-one.local · готов к подключению"),
                                      service, false)},
                                 false};
    MPCDeviceListPopover popover;
    QStringList chosen, info;
    popover.onChoose = [&](const QString &identifier) { chosen << identifier; };
    popover.onInfo = [&](const QString &identifier) { info << identifier; };
    popover.setContent(content);
    popover.show();

    const QStringList texts = labelTexts(popover);
    EXPECT_LT(texts.indexOf(QStringLiteral("Мои MPC")), texts.indexOf(QStringLiteral("Другие MPC")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Доступные MPC появятся здесь")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Доступен · 10.0.0.2:22")));

    QAbstractButton *savedTitle = buttonNamed(popover, QStringLiteral("MPC 2, Доступен · 10.0.0.2:22"));
    QAbstractButton *foundTitle = buttonNamed(popover, QStringLiteral("MPC ONE, mpc-one.local · готов к подключению"));
    QAbstractButton *settings = buttonNamed(popover, QStringLiteral("Настройки MPC 2"));
    ASSERT_TRUE(savedTitle && foundTitle && settings);
    // Found services have no information button.
    EXPECT_EQ(buttonNamed(popover, QStringLiteral("Настройки MPC ONE")), nullptr);
    QTest::mouseClick(savedTitle, Qt::LeftButton);
    QTest::mouseClick(foundTitle, Qt::LeftButton);
    QTest::mouseClick(settings, Qt::LeftButton);
    EXPECT_EQ(chosen, QStringList({QStringLiteral("saved:") + id, QStringLiteral("found:") + service}));
    EXPECT_EQ(info, QStringList({id}));

    content.busy = true;
    content.status = QStringLiteral("Проверяем подключение к MPC…");
    popover.setContent(content);
    EXPECT_TRUE(labelTexts(popover).contains(content.status));
    int buttons = 0;
    for (QAbstractButton *button : current<QAbstractButton>(popover)) {
        if (button->accessibleName().startsWith(QStringLiteral("MPC"))
            || button->accessibleName().startsWith(QStringLiteral("Настройки"))) {
            EXPECT_FALSE(button->isEnabled()) << button->accessibleName().toStdString();
            ++buttons;
        }
    }
    EXPECT_EQ(buttons, 3);
}
