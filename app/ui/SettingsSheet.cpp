#include "SettingsSheet.h"

#include "WindowColors.h"
#include "WindowFonts.h"
#include "core/SL.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(WindowFonts::system(12));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, WindowColors::muted());
    label->setPalette(palette);
    return label;
}

} // namespace

SettingsSheet::SettingsSheet(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Vantler"));
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    auto *message = new QLabel(SL::tr("Настройки Vantler"), this);
    message->setFont(WindowFonts::system(14, QFont::DemiBold));
    layout->addWidget(message);
    auto *informative = new QLabel(
        SL::tr("Выбери источник для записи и выход для прослушивания. Громкость и выход всей системы не меняются."),
        this);
    informative->setWordWrap(true);
    informative->setFont(WindowFonts::system(11));
    layout->addWidget(informative);

    auto *accessory = new QWidget(this);
    accessory->setFixedWidth(410);
    accessory->setMinimumHeight(410);
    auto *stack = new QVBoxLayout(accessory);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(7);
    stack->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    stack->addWidget(caption(SL::tr("Язык интерфейса"), accessory));
    m_language = new QComboBox(accessory);
    m_language->setFixedWidth(402);
    stack->addWidget(m_language);

    stack->addWidget(caption(SL::tr("Частота захвата"), accessory));
    m_rate = new QComboBox(accessory);
    stack->addWidget(m_rate, 0, Qt::AlignLeft);

    stack->addWidget(caption(SL::tr("Источник звука · запись MP4"), accessory));
    m_source = new QComboBox(accessory);
    m_source->setFixedWidth(402);
    stack->addWidget(m_source);
    m_soundNote = caption(QString(), accessory);
    m_soundNote->setFont(WindowFonts::system(11));
    m_soundNote->setWordWrap(true);
    m_soundNote->setFixedWidth(402);
    m_soundNote->hide();
    stack->addWidget(m_soundNote);

    auto *channels = new QHBoxLayout;
    channels->setSpacing(8);
    m_left = new QComboBox(accessory);
    m_right = new QComboBox(accessory);
    channels->addWidget(caption(SL::tr("Левый канал"), accessory));
    channels->addWidget(m_left);
    channels->addWidget(caption(SL::tr("Правый канал"), accessory));
    channels->addWidget(m_right);
    channels->addStretch(1);
    stack->addLayout(channels);

    stack->addWidget(caption(SL::tr("Выход для прослушивания"), accessory));
    m_output = new QComboBox(accessory);
    m_output->setFixedWidth(402);
    stack->addWidget(m_output);
    m_monitor = new QCheckBox(SL::tr("Прослушивать выбранный вход вживую"), accessory);
    stack->addWidget(m_monitor);

    stack->addWidget(caption(SL::tr("Папка записей и снимков"), accessory));
    auto *folderRow = new QHBoxLayout;
    folderRow->setSpacing(8);
    m_folder = new QLineEdit(accessory);
    m_chooseFolder = new QPushButton(SL::tr("Выбрать…"), accessory);
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(m_chooseFolder);
    auto *folderHolder = new QWidget(accessory);
    folderHolder->setFixedWidth(402);
    folderHolder->setLayout(folderRow);
    folderRow->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(folderHolder);

    m_touches = new QCheckBox(SL::tr("Подсвечивать касания экрана MPC"), accessory);
    stack->addWidget(m_touches);
    m_reconnect = new QCheckBox(SL::tr("Переподключаться автоматически"), accessory);
    m_reconnect->setToolTip(SL::tr("Соединение, потерянное из-за сети или перезагрузки MPC, восстанавливается само"));
    stack->addWidget(m_reconnect);
    layout->addWidget(accessory);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(SL::tr("Отмена"), this);
    m_save = new QPushButton(SL::tr("Сохранить"), this);
    m_save->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);
}

void SettingsSheet::setSoundNote(const QString &text)
{
    m_soundNote->setText(text);
    m_soundNote->setVisible(!text.isEmpty());
}
