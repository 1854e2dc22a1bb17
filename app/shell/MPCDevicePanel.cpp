#include "MPCDevicePanel.h"

#include "core/PlatformTexts.h"
#include "core/SL.h"
#include "core/StoredSettings.h"
#include "stream/ScreenError.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The login question: name, address, port, password, whether to remember it,
// or a private key file instead.
class LoginDialog : public QDialog
{
public:
    LoginDialog(const MPCLoginForm &initial, bool newInstrument, QWidget *parent) : QDialog(parent), m_key(initial.keyPath)
    {
        setWindowTitle(QStringLiteral("Vantler"));
        setWindowModality(Qt::WindowModal);
        auto *layout = new QVBoxLayout(this);
        auto *title = new QLabel(newInstrument ? SL::tr("Подключить MPC") : SL::tr("Вход в {0}", initial.name), this);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        layout->addWidget(title);
        auto *help = new QLabel(SL::tr(PlatformTexts::passwordPrompt), this);
        help->setWordWrap(true);
        layout->addWidget(help);

        auto *form = new QFormLayout;
        m_name = new QLineEdit(initial.name, this);
        m_host = new QLineEdit(initial.host, this);
        m_host->setPlaceholderText(QString::fromLatin1(StoredSettings::defaultHost) + SL::tr(" или IP-адрес"));
        m_port = new QLineEdit(initial.port, this);
        m_password = new QLineEdit(this);
        m_password->setEchoMode(QLineEdit::Password);
        m_password->setPlaceholderText(SL::tr("Пароль MPC"));
        for (QLineEdit *field : {m_name, m_host, m_port, m_password})
            field->setMinimumWidth(340);
        form->addRow(SL::tr("Имя MPC"), m_name);
        form->addRow(SL::tr("Адрес"), m_host);
        form->addRow(SL::tr("SSH-порт"), m_port);
        form->addRow(SL::tr("Пароль"), m_password);
        layout->addLayout(form);

        m_remember = new QCheckBox(SL::tr("Запомнить пароль"), this);
        m_remember->setChecked(initial.remembersPassword);
        layout->addWidget(m_remember);
        m_keyButton = new QPushButton(m_key ? SL::tr("Выбран ключ SSH…") : SL::tr("Использовать ключ SSH…"), this);
        connect(m_keyButton, &QPushButton::clicked, this, &LoginDialog::chooseKey);
        layout->addWidget(m_keyButton, 0, Qt::AlignLeft);

        auto *buttons = new QDialogButtonBox(this);
        buttons->addButton(SL::tr("Подключиться"), QDialogButtonBox::AcceptRole)->setDefault(true);
        buttons->addButton(SL::tr("Отмена"), QDialogButtonBox::RejectRole);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);
    }

    MPCLoginForm form()
    {
        MPCLoginForm result;
        result.name = m_name->text();
        result.host = m_host->text();
        result.port = m_port->text();
        result.password = m_password->text();
        // The typed password lives no longer than needed.
        m_password->clear();
        result.remembersPassword = m_remember->isChecked();
        result.keyPath = m_key;
        return result;
    }

private:
    void chooseKey()
    {
        auto *chooser = new QFileDialog(this, SL::tr("Выбрать закрытый ключ SSH"));
        chooser->setFileMode(QFileDialog::ExistingFile);
        chooser->setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        chooser->setLabelText(QFileDialog::Accept, SL::tr("Выбрать"));
        chooser->setDirectory(QDir::home().filePath(QStringLiteral(".ssh")));
        chooser->setWindowModality(Qt::WindowModal);
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        connect(chooser, &QFileDialog::fileSelected, this, [this](const QString &file) {
            m_key = file;
            m_keyButton->setText(file.isEmpty() ? SL::tr("Ключ SSH выбран") : QFileInfo(file).fileName());
        });
        chooser->open();
    }

    std::optional<QString> m_key;
    QLineEdit *m_name;
    QLineEdit *m_host;
    QLineEdit *m_port;
    QLineEdit *m_password;
    QCheckBox *m_remember;
    QPushButton *m_keyButton;
};

} // namespace

MPCDevicePanel::MPCDevicePanel(QSettings *settings, QObject *parent)
    : QObject(parent), m_store(settings), m_pairing(m_store)
{
    m_pairing.requestLogin = [this](const MPCLoginForm &initial, auto reply) { requestLogin(initial, reply); };
    m_pairing.confirmFingerprint = [this](const MPCDevice &record, const QString &fingerprint, auto reply) {
        confirmFingerprint(record, fingerprint, reply);
    };
    m_pairing.onConnect = [this](const MPCDevice &record) {
        refresh();
        if (onConnect)
            onConnect(record);
    };
    m_pairing.onError = [this](const QString &message) { fail(message); };
    m_pairing.onChanged = [this] { refresh(); };
}

MPCDevicePanel::~MPCDevicePanel() = default;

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
    refresh();
}

void MPCDevicePanel::refresh()
{
    if (onChanged)
        onChanged();
}

void MPCDevicePanel::show(QWidget *anchor)
{
    if (m_menu) {
        m_menu->close();
        return;
    }
    auto *menu = new QMenu(anchor);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_menu = menu;
    const bool busy = m_pairing.busy();
    if (busy) {
        menu->addAction(SL::tr("Проверяем подключение к MPC…"))->setEnabled(false);
        menu->addSeparator();
    }
    menu->addSection(SL::tr("Мои MPC"));
    const QList<MPCDevice> devices = m_store.devices();
    for (const MPCDevice &device : devices) {
        QString text = device.name + QStringLiteral(" · ") + device.endpoint();
        if (device.id == m_connectedID)
            text += QStringLiteral(" · ") + SL::tr("Подключено");
        else if (device.id == m_connectingID || device.id == m_pairing.pendingID())
            text += QStringLiteral(" · ") + SL::tr("Подключаемся…");
        QAction *action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(device.id == m_store.selectedID());
        action->setEnabled(!busy);
        const QUuid id = device.id;
        connect(action, &QAction::triggered, this, [this, id] { choose(id); });
    }
    menu->addSeparator();
    QAction *other = menu->addAction(SL::tr("Другой MPC…"));
    other->setEnabled(!busy);
    connect(other, &QAction::triggered, this, [this] {
        if (m_window && !m_pairing.busy())
            m_pairing.login(std::nullopt, MPCLoginForm::initial(std::nullopt));
    });
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void MPCDevicePanel::choose(const QUuid &id)
{
    if (m_pairing.busy())
        return;
    std::optional<MPCDevice> record;
    for (const MPCDevice &device : m_store.devices())
        if (device.id == id)
            record = device;
    if (!record || record->id == m_connectedID)
        return;
    m_pairing.choose(*record);
}

void MPCDevicePanel::requestLogin(const MPCLoginForm &initial, std::function<void(std::optional<MPCLoginForm>)> reply)
{
    if (!m_window) {
        reply(std::nullopt);
        return;
    }
    const bool newInstrument = !m_pairing.pendingID() && initial.host.isEmpty();
    auto *dialog = new LoginDialog(initial, newInstrument, m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [dialog, reply](int result) {
        if (result == QDialog::Accepted)
            reply(dialog->form());
        else
            reply(std::nullopt);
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
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Vantler"),
                                SL::tr("Подключиться к {0}?", record.name), QMessageBox::NoButton, m_window);
    box->setInformativeText(SL::tr("{0}\n\nОтпечаток ключа MPC\n{1}\n\nПри следующих подключениях приложение "
                                   "проверит этот ключ.",
                                   record.endpoint(), fingerprint));
    QPushButton *accept = box->addButton(SL::tr("Подключиться"), QMessageBox::AcceptRole);
    box->addButton(SL::tr("Отмена"), QMessageBox::RejectRole);
    box->setDefaultButton(accept);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [box, accept, reply](int) { reply(box->clickedButton() == accept); });
    box->open();
}

void MPCDevicePanel::fail(const QString &message)
{
    if (showError) {
        showError(message);
        return;
    }
    if (!m_window)
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Vantler"), SL::tr("Подключение к MPC"),
                                QMessageBox::Ok, m_window);
    box->setInformativeText(message);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MPCDevicePanel::connectFromManager(const MPCDevice &device)
{
    m_pairing.adoptImportedPassword(device);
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
    m_pairing.stop();
}

void MPCDevicePanel::interfaceLanguageChanged()
{
    refresh();
}
