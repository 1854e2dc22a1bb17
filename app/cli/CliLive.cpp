// snapshot, watch and press: a live connection to the chosen instrument.
#include "CliCommands.h"
#include "CliLiveRun.h"

#include "core/SL.h"
#include "instrument/MPCSequencerState.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <QTimer>

#include <memory>

namespace {

const std::array<const char *, 21> controlNames{
    "main",  "menu",   "browser", "rewind", "play",     "stop",    "record", "overdub", "playStart", "undo",
    "sounds", "previous", "next", "locate", "backward", "forward", "tempo",  "shiftDown", "shiftUp", "wheelDown",
    "wheelUp"};

std::optional<MPCControl> controlNamed(const QString &name)
{
    for (size_t i = 0; i < controlNames.size(); ++i)
        if (name.compare(QLatin1String(controlNames[i]), Qt::CaseInsensitive) == 0)
            return MPCControl::allCases[i];
    return std::nullopt;
}

QString shiftText(const std::optional<bool> &shift)
{
    if (!shift)
        return SL::tr("SHIFT: нет данных");
    return *shift ? SL::tr("SHIFT: нажат") : SL::tr("SHIFT: отпущен");
}

QString sequencerText(const std::optional<MPCSequencePacket> &packet)
{
    if (!packet)
        return SL::tr("Секвенсор: нет данных");
    const MPCTransportReadout &r = packet->readout;
    return SL::tr("Секвенсор: такт {0}.{1}.{2}, размер {3}, темп {4}", r.bar, r.beat,
                  r.tick ? QString::number(*r.tick) : QStringLiteral("—"), r.meter.value_or(QStringLiteral("—")),
                  r.tempo ? QString::number(*r.tempo, 'f', 2) : QStringLiteral("—"));
}

} // namespace

int Cli::snapshot(const QStringList &given)
{
    if (wantsHelp(given, SL::tr("Использование: vantler-cli snapshot [--device ИМЯ|ИДЕНТИФИКАТОР] ФАЙЛ.png\n"
                                "\n"
                                "Подключается к MPC и сохраняет первый кадр экрана в ФАЙЛ.png без изменений.")))
        return success;
    QStringList arguments = given;
    bool bad = false;
    const auto device = takeOption(arguments, QStringLiteral("--device"), &bad);
    if (bad)
        return usageError(SL::tr("После {0} нужно значение.", QStringLiteral("--device")), QStringLiteral("snapshot"));
    if (arguments.size() != 1 || arguments.first().startsWith(u'-'))
        return usageError(SL::tr("Укажи один файл для снимка."), QStringLiteral("snapshot"));
    const QString path = arguments.first();

    LiveRun live;
    if (!live.begin(device))
        return failure;
    live.session->onFrame = [&](const FramePacket &, const std::optional<QImage> &, const std::optional<QByteArray> &png,
                                double) {
        if (!png || live.stoppedByUs)
            return;
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(*png) != png->size() || !file.commit()) {
            err(SL::tr("Не удалось записать {0}: {1}", path, file.errorString()) + u'\n');
            live.stop(false);
            return;
        }
        out(SL::tr("Снимок сохранён: {0}", path) + u'\n');
        live.stop(true);
    };
    return live.run();
}

int Cli::watch(const QStringList &given)
{
    if (wantsHelp(given,
                  SL::tr("Использование: vantler-cli watch [--device ИМЯ|ИДЕНТИФИКАТОР] [--seconds N] [--reconnect]\n"
                         "\n"
                         "Подключается к MPC и раз в секунду печатает кадры, повторы, частоту записей,\n"
                         "размер картинки, лампы, SHIFT и секвенсор. Ctrl-C или --seconds завершают работу.\n"
                         "С --reconnect потерянное соединение восстанавливается само: через 1, 2 и 4 с,\n"
                         "затем каждые 10 с.")))
        return success;
    QStringList arguments = given;
    const bool reconnect = arguments.removeAll(QStringLiteral("--reconnect")) > 0;
    bool bad = false;
    const auto device = takeOption(arguments, QStringLiteral("--device"), &bad);
    const auto seconds = takeOption(arguments, QStringLiteral("--seconds"), &bad);
    if (bad || !arguments.isEmpty())
        return usageError(SL::tr("Неизвестный параметр: {0}", arguments.value(0, QStringLiteral("--device"))),
                          QStringLiteral("watch"));
    const auto checkedLimit = secondsOption(seconds, 0, QStringLiteral("watch"));
    if (!checkedLimit)
        return usage;
    const int limit = *checkedLimit;

    LiveRun live;
    live.reconnect = reconnect;
    quint64 pictures = 0, heartbeats = 0, recent = 0;
    QSize size;
    std::optional<MPCLamps> lamps;
    std::optional<bool> shift;
    MPCSequencerState sequencer;
    int elapsed = 0;
    QTimer tick;
    live.onSession = [&](ScreenSession &session) {
        session.onFrame = [&](const FramePacket &, const std::optional<QImage> &image,
                              const std::optional<QByteArray> &, double) {
            // Seconds count from the first record, once the agent streams.
            if (!tick.isActive())
                tick.start(1000);
            ++recent;
            if (image) {
                ++pictures;
                size = image->size();
            } else {
                ++heartbeats;
            }
        };
        session.onLamps = [&](std::optional<MPCLamps> value) { lamps = value; };
        session.onShift = [&](std::optional<bool> value) { shift = value; };
        session.onSequence = [&](std::optional<MPCSequencePacket> packet) {
            if (packet)
                sequencer.accept(*packet);
            else
                sequencer.invalidate();
        };
    };
    if (!live.begin(device))
        return failure;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++elapsed;
        out(SL::tr("Кадры: {0}, повторы: {1}, записей в секунду: {2}, размер: {3}×{4}", pictures, heartbeats, recent,
                   size.width(), size.height())
            + QStringLiteral(" · ") + MPCLamps::report(lamps) + QStringLiteral(" · ") + shiftText(shift)
            + QStringLiteral(" · ") + sequencerText(sequencer.current()) + u'\n');
        recent = 0;
        if (limit && elapsed >= limit)
            live.stop(true);
    });
    out(SL::tr("Подключение к MPC…") + u'\n');
    const int status = live.run();
    if (live.stoppedByUs)
        out(SL::tr("Отключено.") + u'\n');
    return status;
}

int Cli::press(const QStringList &given)
{
    QStringList names;
    for (const char *name : controlNames)
        names << QLatin1String(name);
    if (wantsHelp(given, SL::tr("Использование: vantler-cli press КНОПКА [--device ИМЯ|ИДЕНТИФИКАТОР]\n"
                                "\n"
                                "Нажимает кнопку MPC и печатает лампы после нажатия. Кнопки: {0}",
                                names.join(QStringLiteral(", ")))))
        return success;
    QStringList arguments = given;
    bool bad = false;
    const auto device = takeOption(arguments, QStringLiteral("--device"), &bad);
    if (bad || arguments.size() != 1)
        return usageError(SL::tr("Укажи одну кнопку."), QStringLiteral("press"));
    const auto control = controlNamed(arguments.first());
    if (!control)
        return usageError(SL::tr("Неизвестная кнопка: {0}. Кнопки: {1}", arguments.first(),
                                 names.join(QStringLiteral(", "))),
                          QStringLiteral("press"));

    LiveRun live;
    if (!live.begin(device))
        return failure;
    std::optional<MPCLamps> lamps;
    std::optional<quint8> lampAtPress;
    bool pressed = false;
    QTimer settle;
    settle.setSingleShot(true);
    QObject::connect(&settle, &QTimer::timeout, [&] {
        out(MPCLamps::report(lamps) + u'\n');
        live.stop(true);
    });
    live.session->onLamps = [&](std::optional<MPCLamps> value) {
        lamps = value;
        // A lamp line already on its way when the key went down still shows the old
        // state, and others blink with the beat, so the answer is the line where the
        // pressed control's own lamp changes. A press that changes nothing (STOP while
        // stopped, a key without a lamp) is answered by the lamps after the wait.
        if (pressed && settle.isActive() && (value ? value->of(*control) : std::nullopt) != lampAtPress)
            settle.start(0);
    };
    live.session->onFrame = [&](const FramePacket &, const std::optional<QImage> &, const std::optional<QByteArray> &,
                                double) {
        if (pressed)
            return;
        pressed = true;
        lampAtPress = lamps ? lamps->of(*control) : std::nullopt;
        live.session->sendControl(*control);
        settle.start(1500);
    };
    return live.run();
}
