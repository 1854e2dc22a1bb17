#include "MPCLoginDialog.h"

#include "WindowFonts.h"
#include "core/PlatformTexts.h"
#include "core/SL.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

MPCLoginDialog::MPCLoginDialog(const QString &title, const Values &initial, const QString &hostPlaceholder,
                               QWidget *parent)
    : QDialog(parent), m_key(initial.keyPath)
{
    setWindowTitle(QStringLiteral("Vantler"));
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    auto *message = new QLabel(title, this);
    message->setFont(WindowFonts::system(14, QFont::DemiBold));
    layout->addWidget(message);
    auto *informative = new QLabel(SL::tr(PlatformTexts::passwordPrompt), this);
    informative->setWordWrap(true);
    informative->setFont(WindowFonts::system(11));
    layout->addWidget(informative);

    // The accessory: label–field pairs, the check box and the key button.
    auto *accessory = new QWidget(this);
    accessory->setFixedWidth(340);
    auto *fields = new QVBoxLayout(accessory);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(6);
    const auto pair = [&](const QString &label, QLineEdit *field) {
        auto *caption = new QLabel(label, accessory);
        caption->setFont(WindowFonts::system(11));
        field->setFixedWidth(340);
        fields->addWidget(caption);
        fields->addWidget(field);
    };
    m_name = new QLineEdit(initial.name, accessory);
    m_host = new QLineEdit(initial.host, accessory);
    m_host->setPlaceholderText(hostPlaceholder);
    m_port = new QLineEdit(initial.port, accessory);
    m_password = new QLineEdit(accessory);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(SL::tr("Пароль MPC"));
    pair(SL::tr("Имя MPC"), m_name);
    pair(SL::tr("Адрес"), m_host);
    pair(SL::tr("SSH-порт"), m_port);
    pair(SL::tr("Пароль"), m_password);
    m_remember = new QCheckBox(SL::tr("Запомнить пароль"), accessory);
    m_remember->setChecked(initial.remembersPassword);
    fields->addWidget(m_remember);
    m_keyButton = new QPushButton(m_key ? SL::tr("Выбран ключ SSH…") : SL::tr("Использовать ключ SSH…"), accessory);
    connect(m_keyButton, &QPushButton::clicked, this, &MPCLoginDialog::chooseKey);
    fields->addWidget(m_keyButton, 0, Qt::AlignLeft);
    layout->addWidget(accessory);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(SL::tr("Отмена"), this);
    m_connect = new QPushButton(SL::tr("Подключиться"), this);
    m_connect->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_connect, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(m_connect);
    layout->addLayout(buttons);
    m_name->setFocus();
}

MPCLoginDialog::Values MPCLoginDialog::values() const
{
    return {m_name->text(), m_host->text(), m_port->text(), m_remember->isChecked(), m_key};
}

QString MPCLoginDialog::takePassword()
{
    const QString password = m_password->text();
    m_password->clear();
    return password;
}

void MPCLoginDialog::setKeyPath(const QString &path)
{
    m_key = path;
    m_keyButton->setText(path.isEmpty() ? SL::tr("Ключ SSH выбран") : QFileInfo(path).fileName());
}

void MPCLoginDialog::chooseKey()
{
    auto *chooser = new QFileDialog(this, SL::tr("Выбрать закрытый ключ SSH"));
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    chooser->setLabelText(QFileDialog::Accept, SL::tr("Выбрать"));
    chooser->setDirectory(QDir::home().filePath(QStringLiteral(".ssh")));
    chooser->setWindowModality(Qt::WindowModal);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    connect(chooser, &QFileDialog::fileSelected, this, &MPCLoginDialog::setKeyPath);
    chooser->open();
}
