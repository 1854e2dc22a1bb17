#include "MPCDevicePanel.h"

#include "core/SL.h"
#include "core/StoredSettings.h"
#include "devices/UUIDText.h"
#include "core/ScreenError.h"
#include "ui/MPCLoginDialog.h"
#include "ui/WindowColors.h"

#include <QCollator>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

QMessageBox *sheet(QWidget *window, QMessageBox::Icon icon, const QString &message, const QString &informative)
{
    auto *box = new QMessageBox(icon, QStringLiteral("Vantler"), message, QMessageBox::NoButton, window);
    // Names come from the network too: never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(informative);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

} // namespace

MPCDevicePanel::MPCDevicePanel(QSettings *settings, QObject *parent)
    : QObject(parent), m_store(settings), m_pairing(m_store), m_discovery(std::make_unique<MPCDiscovery>()),
      m_popover(new MPCDeviceListPopover)
{
    m_pairing.requestLogin = [this](const MPCLoginForm &initial, auto reply) { requestLogin(initial, reply); };
    m_pairing.confirmFingerprint = [this](const MPCDevice &record, const QString &fingerprint, auto reply) {
        confirmFingerprint(record, fingerprint, reply);
    };
    m_pairing.onConnect = [this](const MPCDevice &record) {
        m_discovery->refresh(m_store.devices());
        refresh();
        if (onConnect)
            onConnect(record);
    };
    m_pairing.onError = [this](const QString &message) { fail(message); };
    m_pairing.onChanged = [this] { refresh(); };
    m_discovery->onChange = [this] { refresh(); };

    m_popover->onChoose = [this](const QString &identifier) { chooseRow(identifier); };
    m_popover->onInfo = [this](const QString &id) { deviceInfo(id); };
    m_popover->onAdd = [this] { addDevice(); };
    m_popover->onRescan = [this] { rescan(); };
}

MPCDevicePanel::~MPCDevicePanel()
{
    m_discovery->onChange = nullptr;
    delete m_popover.data();
}

void MPCDevicePanel::setConnectingID(const std::optional<QUuid> &id)
{
    m_connectingID = id;
    refresh();
}

void MPCDevicePanel::setConnectedID(const std::optional<QUuid> &id)
{
    m_connectedID = id;
    refresh();
}

void MPCDevicePanel::start(QWidget *window, const QString &host, int port, bool cleanUpStalePasswords)
{
    m_window = window;
    if (cleanUpStalePasswords)
        m_pairing.cleanUpStalePasswords();
    try {
        m_store.migrateLegacy(host, port);
    } catch (const ScreenError &error) {
        fail(error.message());
    }
    m_started = true;
    m_discovery->start(m_store.devices());
    refresh();
}

MPCDeviceListContent MPCDevicePanel::listContent(const QList<MPCDevice> &devices,
                                                 const std::optional<QUuid> &connected,
                                                 const std::optional<QUuid> &connecting,
                                                 const std::optional<QUuid> &pending, const QSet<QUuid> &online,
                                                 const QMap<QString, MPCDiscovered> &found, bool busy,
                                                 const QString &discoveryMessage)
{
    MPCDeviceListContent content;
    content.busy = busy;
    content.status = busy ? SL::tr("Проверяем подключение к MPC…") : discoveryMessage;

    // Saved records in the order a file browser uses: numbers by value, letter
    // case aside. The "C" locale's collation is a plain code-point comparison
    // that ignores both settings, so it stands back for the common one.
    QList<MPCDevice> saved = devices;
    QCollator collator(QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale());
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(saved.begin(), saved.end(),
                     [&](const MPCDevice &a, const MPCDevice &b) { return collator.compare(a.name, b.name) < 0; });
    for (const MPCDevice &device : saved) {
        MPCDeviceListRow row;
        row.name = device.name;
        row.id = UUIDText::upper(device.id);
        row.saved = true;
        row.symbol = QStringLiteral("hifispeaker.fill");
        row.colour = MPCDeviceListPopover::secondaryLabel();
        QString status;
        if (connected && device.id == *connected) {
            status = SL::tr("Подключено");
            row.symbol = QStringLiteral("checkmark.circle.fill");
            row.colour = MPCDeviceListPopover::systemGreen();
        } else if ((connecting && device.id == *connecting) || (pending && device.id == *pending)) {
            status = SL::tr("Подключаемся…");
            row.colour = MPCDeviceListPopover::systemOrange();
        } else if (online.contains(device.id)) {
            status = SL::tr("Доступен");
        } else {
            status = SL::tr("Не в сети");
        }
        row.detail = status + QStringLiteral(" · ") + device.endpoint();
        content.saved.append(row);
    }

    // Found instruments that are not saved ones, one per host, by name.
    QList<MPCDiscovered> others;
    QSet<QString> hosts;
    for (const MPCDiscovered &entry : found) {
        const bool known =
            std::any_of(devices.begin(), devices.end(), [&](const MPCDevice &d) { return MPCDiscovery::match(entry, d); });
        if (known || hosts.contains(entry.host))
            continue;
        hosts.insert(entry.host);
        others.append(entry);
    }
    std::stable_sort(others.begin(), others.end(),
                     [](const MPCDiscovered &a, const MPCDiscovered &b) { return a.name < b.name; });
    for (const MPCDiscovered &entry : others) {
        MPCDeviceListRow row;
        row.name = entry.name;
        row.id = entry.id;
        row.symbol = QStringLiteral("hifispeaker.fill");
        row.colour = MPCDeviceListPopover::secondaryLabel();
        if (entry.hostUnresolved)
            row.detail = MPCDiscovery::unresolvedDetail(entry);
        else if (entry.port)
            row.detail = SL::tr("{0} · готов к подключению", entry.host);
        else
            row.detail = SL::tr("{0} · проверь SSH-доступ", entry.host);
        content.found.append(row);
    }
    return content;
}

void MPCDevicePanel::refresh()
{
    if (onChanged)
        onChanged();
    if (!m_started)
        return;
    if (!m_popover)
        return;
    m_popover->setContent(listContent(m_store.devices(), m_connectedID, m_connectingID, m_pairing.pendingID(),
                                      m_discovery->online(), m_discovery->found(), m_pairing.busy(),
                                      m_discovery->message()));
}

void MPCDevicePanel::show(QWidget *anchor)
{
    if (m_popover->isVisible()) {
        m_popover->hide();
        return;
    }
    refresh();
    m_popover->showBelow(anchor);
    m_discovery->refresh(m_store.devices());
}

void MPCDevicePanel::rescan()
{
    m_discovery->refresh(m_store.devices());
}

std::optional<MPCDevice> MPCDevicePanel::record(const QString &id) const
{
    const auto uuid = UUIDText::parse(id);
    if (!uuid)
        return std::nullopt;
    for (const MPCDevice &device : m_store.devices())
        if (device.id == *uuid)
            return device;
    return std::nullopt;
}

void MPCDevicePanel::chooseRow(const QString &identifier)
{
    if (m_pairing.busy())
        return;
    m_popover->hide();
    if (identifier.startsWith(QLatin1String("saved:"))) {
        std::optional<MPCDevice> chosen = record(identifier.mid(6));
        if (!chosen || chosen->id == m_connectedID)
            return;
        // Found on the network under another address: tested there, saved only when that works.
        for (const MPCDiscovered &entry : m_discovery->found())
            if (MPCDiscovery::match(entry, *chosen)) {
                chosen->host = entry.host;
                chosen->discoveryID = entry.id;
                break;
            }
        m_loginForNew = false;
        m_pairing.choose(*chosen);
    } else if (identifier.startsWith(QLatin1String("found:"))) {
        const auto entry = m_discovery->found().constFind(identifier.mid(6));
        if (entry != m_discovery->found().constEnd())
            openLogin(std::nullopt, *entry);
    }
}

void MPCDevicePanel::addDevice()
{
    m_popover->hide();
    openLogin(std::nullopt, std::nullopt);
}

void MPCDevicePanel::openLogin(const std::optional<MPCDevice> &record, const std::optional<MPCDiscovered> &service)
{
    MPCLoginForm initial = MPCLoginForm::initial(record);
    if (!record && service) {
        initial.name = service->name;
        initial.host = service->host;
        if (service->port)
            initial.port = QString::number(*service->port);
    }
    m_loginForNew = !record;
    m_pairing.login(record, initial, service ? std::optional<QString>(service->id) : std::nullopt);
}

void MPCDevicePanel::requestLogin(const MPCLoginForm &initial, std::function<void(std::optional<MPCLoginForm>)> reply)
{
    if (!m_window || m_pairing.busy()) {
        reply(std::nullopt);
        return;
    }
    for (QObject *child : m_window->children())
        if (auto *widget = qobject_cast<QWidget *>(child);
            widget && widget->isWindow() && widget->isVisible() && widget->windowModality() != Qt::NonModal) {
            reply(std::nullopt);
            return;
        }
    const QString title = m_loginForNew ? SL::tr("Подключить MPC") : SL::tr("Вход в {0}", initial.name);
    auto *dialog = new MPCLoginDialog(title, {initial.name, initial.host, initial.port, initial.remembersPassword,
                                              initial.keyPath},
                                      QString::fromLatin1(StoredSettings::defaultHost) + SL::tr(" или IP-адрес"),
                                      m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [dialog, reply](int result) {
        if (result != QDialog::Accepted) {
            reply(std::nullopt);
            return;
        }
        const MPCLoginDialog::Values values = dialog->values();
        MPCLoginForm form;
        form.name = values.name;
        form.host = values.host;
        form.port = values.port;
        form.remembersPassword = values.remembersPassword;
        form.keyPath = values.keyPath;
        form.password = dialog->takePassword();
        reply(form);
    });
    dialog->open();
}

void MPCDevicePanel::confirmFingerprint(const MPCDevice &record, const QString &fingerprint,
                                        std::function<void(bool)> reply)
{
    if (!m_window) {
        reply(false);
        return;
    }
    QMessageBox *box = sheet(m_window, QMessageBox::Question, SL::tr("Подключиться к {0}?", record.name),
                             SL::tr("{0}\n\nОтпечаток ключа MPC\n{1}\n\nПри следующих подключениях приложение "
                                    "проверит этот ключ.",
                                    record.endpoint(), fingerprint));
    QPushButton *accept = box->addButton(SL::tr("Подключиться"), QMessageBox::AcceptRole);
    box->addButton(SL::tr("Отмена"), QMessageBox::RejectRole);
    box->setDefaultButton(accept);
    connect(box, &QMessageBox::finished, this, [box, accept, reply](int) { reply(box->clickedButton() == accept); });
    box->open();
}

void MPCDevicePanel::deviceInfo(const QString &id)
{
    m_popover->hide();
    const std::optional<MPCDevice> chosen = record(id);
    if (!chosen || !m_window || m_pairing.busy())
        return;
    QMessageBox *box = sheet(m_window, QMessageBox::Information, chosen->name,
                             chosen->endpoint() + QStringLiteral("\n\n") + chosen->fingerprint);
    QPushButton *done = box->addButton(SL::tr("Готово"), QMessageBox::AcceptRole);
    QPushButton *edit = box->addButton(SL::tr("Изменить…"), QMessageBox::ActionRole);
    QPushButton *forgetButton = box->addButton(SL::tr("Забыть MPC"), QMessageBox::DestructiveRole);
    box->setDefaultButton(done);
    const MPCDevice device = *chosen;
    connect(box, &QMessageBox::finished, this, [this, box, edit, forgetButton, device](int) {
        if (box->clickedButton() == edit) {
            // On the next turn: the information sheet must be gone first.
            QTimer::singleShot(0, this, [this, device] {
                if (const auto current = record(UUIDText::upper(device.id)))
                    openLogin(current, std::nullopt);
            });
        } else if (box->clickedButton() == forgetButton) {
            forget(device);
        }
    });
    box->open();
}

void MPCDevicePanel::forget(const MPCDevice &device)
{
    if (m_store.selectedID() == device.id && onDisconnect)
        onDisconnect();
    try {
        m_store.forget(device);
    } catch (const ScreenError &error) {
        fail(error.message());
    }
    m_discovery->refresh(m_store.devices());
    refresh();
}

void MPCDevicePanel::fail(const QString &message)
{
    if (!m_window)
        return;
    QMessageBox *box = sheet(m_window, QMessageBox::Warning, SL::tr("Подключение к MPC"), message);
    box->addButton(QMessageBox::Ok);
    box->open();
}

void MPCDevicePanel::connectFromManager(const MPCDevice &device)
{
    m_pairing.adoptImportedPassword(device);
    m_discovery->refresh(m_store.devices());
    refresh();
    if (onConnect)
        onConnect(device);
}

void MPCDevicePanel::releaseTemporaryPassword(const std::optional<QUuid> &id)
{
    m_pairing.releaseTemporaryPassword(id);
}

void MPCDevicePanel::stop()
{
    m_discovery->stop();
    m_pairing.stop();
}

void MPCDevicePanel::interfaceLanguageChanged()
{
    m_popover->retranslate();
    refresh();
}
