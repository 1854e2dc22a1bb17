#include "SettingsFlow.h"

#include "core/HomePath.h"
#include "core/SL.h"
#include "core/StoredSettings.h"
#include "devices/SSHConfiguration.h"
#include "core/ScreenError.h"
#include "ui/MainWindow.h"
#include "ui/SettingsSheet.h"
#include "ui/WindowColors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSettings>

#include <memory>

SettingsFlow::SettingsFlow(MainWindow &window, const AudioDeviceWatch &devices, QSettings *settings,
                           QObject *parent)
    : QObject(parent), m_window(window), m_watch(devices), m_settings(settings)
{
}

void SettingsFlow::showSettings(const StoredSettings &current)
{
    if (m_sheet || m_window.sheetShown())
        return;
    m_current = current;
    auto *sheet = new SettingsSheet(&m_window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet = sheet;

    const QString preference = SL::preference();
    const auto choices = SL::choices();
    for (const auto &[code, label] : choices)
        sheet->language()->addItem(label, code);
    sheet->language()->setCurrentIndex(std::max(0, sheet->language()->findData(preference)));

    for (int rate : {5, 10, 15})
        sheet->rate()->addItem(SL::tr("{0} кадр/с", rate), rate);
    const int fps = m_current.fps;
    sheet->rate()->setCurrentIndex(fps == 5 ? 0 : fps == 15 ? 2 : 1);

    // The lists are what the device watch knows now, kept up to date while
    // the sheet is open; nothing here waits for the sound server.
    fillDevices(m_current.audioUID, m_current.audioOutputUID);
    connect(sheet->source(), &QComboBox::currentIndexChanged, this, &SettingsFlow::audioDeviceChanged);
    audioDeviceChanged();
    connect(&m_watch, &AudioDeviceWatch::changed, sheet, [this] { devicesChanged(); });
    sheet->monitor()->setChecked(m_current.monitorAudio);
    sheet->folder()->setText(m_current.outputFolder);
    sheet->touches()->setChecked(m_current.showTouches);
    sheet->reconnect()->setChecked(StoredSettings::read(m_settings).autoReconnect);
    connect(sheet->chooseFolder(), &QPushButton::clicked, this, &SettingsFlow::chooseOutputDirectory);
    connect(sheet, &QDialog::accepted, this, &SettingsFlow::save);
    sheet->open();
}

void SettingsFlow::fillDevices(const QString &inputUID, const QString &outputUID)
{
    SettingsSheet *sheet = m_sheet;
    m_devices = m_watch.inputs();
    m_outputs = m_watch.outputs();
    const QSignalBlocker quiet(sheet->source());

    sheet->source()->clear();
    sheet->source()->addItem(SL::tr("Без звука"));
    int selected = 0;
    for (int i = 0; i < m_devices.size(); ++i) {
        sheet->source()->addItem(m_devices[i].name + QStringLiteral(" · %1 ch").arg(m_devices[i].channels));
        if (m_devices[i].uid == inputUID)
            selected = i + 1;
    }
    m_missingInput = !inputUID.isEmpty() && selected == 0;
    if (m_missingInput) {
        sheet->source()->addItem(SL::tr("Сохранённый вход отключён"));
        selected = sheet->source()->count() - 1;
    }
    sheet->source()->setCurrentIndex(selected);

    sheet->output()->clear();
    sheet->output()->addItem(SL::tr("Системный выход"));
    selected = 0;
    for (int i = 0; i < m_outputs.size(); ++i) {
        sheet->output()->addItem(m_outputs[i].name);
        if (m_outputs[i].uid == outputUID)
            selected = i + 1;
    }
    m_missingOutput = !outputUID.isEmpty() && selected == 0;
    if (m_missingOutput) {
        sheet->output()->addItem(SL::tr("Сохранённый выход отключён"));
        selected = sheet->output()->count() - 1;
    }
    sheet->output()->setCurrentIndex(selected);

    switch (m_watch.state()) {
    case AudioDeviceWatch::State::ready:
        sheet->setSoundNote(QString());
        break;
    case AudioDeviceWatch::State::connecting:
        sheet->setSoundNote(SL::tr("Ждём ответа звукового сервера…"));
        break;
    case AudioDeviceWatch::State::unavailable:
        sheet->setSoundNote(SL::tr("Звуковой сервер не отвечает: список устройств может быть неполным."));
        break;
    }
}

void SettingsFlow::devicesChanged()
{
    SettingsSheet *sheet = m_sheet;
    if (!sheet)
        return;
    // What the user has chosen so far stays chosen, by device.
    const auto chosen = [](int index, const auto &devices, bool missing, const QString &stored) {
        if (index >= 1 && index <= devices.size())
            return devices[index - 1].uid;
        return missing && index == devices.size() + 1 ? stored : QString();
    };
    const QString input = chosen(sheet->source()->currentIndex(), m_devices, m_missingInput, m_current.audioUID);
    const QString output =
        chosen(sheet->output()->currentIndex(), m_outputs, m_missingOutput, m_current.audioOutputUID);
    const int left = sheet->left()->currentIndex(), right = sheet->right()->currentIndex();
    fillDevices(input, output);
    audioDeviceChanged();
    const int channels = sheet->left()->count();
    if (channels > 0 && left >= 0 && right >= 0) {
        sheet->left()->setCurrentIndex(std::min(left, channels - 1));
        sheet->right()->setCurrentIndex(std::min(right, channels - 1));
    }
}

void SettingsFlow::audioDeviceChanged()
{
    if (!m_sheet)
        return;
    QComboBox *left = m_sheet->left(), *right = m_sheet->right();
    left->clear();
    right->clear();
    const int index = m_sheet->source()->currentIndex();
    const bool device = index >= 1 && index <= m_devices.size() && m_devices[index - 1].channels > 0;
    left->setEnabled(device);
    right->setEnabled(device);
    if (!device)
        return;
    const int channels = m_devices[index - 1].channels;
    for (int channel = 1; channel <= channels; ++channel) {
        left->addItem(SL::tr("Вход {0}", channel));
        right->addItem(SL::tr("Вход {0}", channel));
    }
    left->setCurrentIndex(std::clamp(m_current.audioLeft, 0, channels - 1));
    right->setCurrentIndex(std::clamp(m_current.audioRight, 0, channels - 1));
}

void SettingsFlow::chooseOutputDirectory()
{
    QWidget *parent = m_sheet ? static_cast<QWidget *>(m_sheet) : &m_window;
    auto *chooser = new QFileDialog(parent, SL::tr("Папка записей MPC"));
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    chooser->setLabelText(QFileDialog::Accept, SL::tr("Выбрать"));
    chooser->setDirectory(expandHome(m_sheet ? m_sheet->folder()->text() : m_current.outputFolder));
    chooser->setWindowModality(Qt::WindowModal);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<SettingsSheet> sheet = m_sheet;
    connect(chooser, &QFileDialog::fileSelected, this, [sheet](const QString &folder) {
        if (sheet)
            sheet->folder()->setText(folder);
    });
    chooser->open();
}

void SettingsFlow::save()
{
    SettingsSheet *sheet = m_sheet;
    if (!sheet)
        return;
    const int fps = std::array{5, 10, 15}[std::clamp(sheet->rate()->currentIndex(), 0, 2)];
    const bool touches = sheet->touches()->isChecked();
    try {
        SSHConfiguration(m_current.host, m_current.port, fps, touches);
    } catch (const ScreenError &error) {
        m_window.showAlert(error.message());
        return;
    }
    const bool agentChanged = fps != m_current.fps || touches != m_current.showTouches;
    const QString folder = sheet->folder()->text();
    if (!expandHome(folder).startsWith(u'/')) {
        m_window.showAlert(SL::tr("Укажи полный путь к папке записей"));
        return;
    }

    StoredSettings chosen = m_current;
    chosen.fps = fps;
    chosen.showTouches = touches;
    chosen.outputFolder = folder;
    chosen.autoReconnect = sheet->reconnect()->isChecked();
    const int source = sheet->source()->currentIndex();
    if (source == 0) {
        chosen.audioUID.clear();
    } else if (source <= m_devices.size()) {
        chosen.audioUID = m_devices[source - 1].uid;
        chosen.audioLeft = std::max(0, sheet->left()->currentIndex());
        chosen.audioRight = std::max(0, sheet->right()->currentIndex());
    }
    const int output = sheet->output()->currentIndex();
    if (output == 0)
        chosen.audioOutputUID.clear();
    else if (output <= m_outputs.size())
        chosen.audioOutputUID = m_outputs[output - 1].uid;
    chosen.monitorAudio = sheet->monitor()->isChecked();

    std::unique_ptr<QSettings> owned;
    if (!m_settings)
        owned = std::make_unique<QSettings>();
    QSettings &stored = m_settings ? *m_settings : *owned;
    stored.setValue(QLatin1String(StoredSettings::outputFolderKey), chosen.outputFolder);
    stored.setValue(QLatin1String(StoredSettings::showTouchesKey), chosen.showTouches);
    stored.setValue(QLatin1String(StoredSettings::autoReconnectKey), chosen.autoReconnect);
    stored.setValue(QLatin1String(StoredSettings::monitorAudioKey), chosen.monitorAudio);
    stored.setValue(QLatin1String(StoredSettings::audioOutputKey), chosen.audioOutputUID);
    stored.setValue(QLatin1String(StoredSettings::hostKey), chosen.host);
    stored.setValue(QLatin1String(StoredSettings::audioDeviceKey), chosen.audioUID);
    stored.setValue(QLatin1String(StoredSettings::portKey), chosen.port);
    stored.setValue(QLatin1String(StoredSettings::fpsKey), chosen.fps);
    stored.setValue(QLatin1String(StoredSettings::audioLeftKey), chosen.audioLeft);
    stored.setValue(QLatin1String(StoredSettings::audioRightKey), chosen.audioRight);
    emit autoReconnectChanged(chosen.autoReconnect);

    const QString language = sheet->language()->currentData().toString();
    if (!language.isEmpty() && SL::set(language))
        emit languageChanged();

    stored.sync();
    if (stored.status() != QSettings::NoError)
        m_window.showAlert(SL::tr("Не удалось сохранить настройки в {0}. Проверь, что папка доступна для записи и на "
                                  "диске есть место.",
                                  stored.fileName()));
    m_current = chosen;
    emit saved(chosen, agentChanged);
}
