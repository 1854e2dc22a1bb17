#include "WindowButtons.h"

#include "core/SL.h"

WindowButtonStates decideWindowButtons(const WindowButtonInputs &in)
{
    WindowButtonStates out;
    switch (in.connection) {
    case ConnectionPhase::closed:
        // Waiting to try a lost connection again: the button calls it off.
        out.connectTitle = in.reconnecting ? SL::tr("Отмена") : SL::tr("Подключить");
        break;
    case ConnectionPhase::probing:
        out.connectTitle = SL::tr("Отмена");
        break;
    case ConnectionPhase::connecting:
    case ConnectionPhase::live:
        out.connectTitle = SL::tr("Отключить");
        break;
    }
    const bool writing = in.recording == RecordingPhase::recording || in.recording == RecordingPhase::paused;
    out.recordTitle = writing ? SL::tr("■  Стоп запись")
                      : in.recording == RecordingPhase::finishing ? SL::tr("Сохранение…")
                                                                  : SL::tr("●  Запись MP4");
    out.pauseTitle = in.recording == RecordingPhase::paused ? SL::tr("▶  Продолжить") : SL::tr("❚❚  Пауза");

    // A restart owns the connection until it ends: nothing may start, close
    // or reconfigure one meanwhile. A recording under way can still be
    // stopped or paused.
    out.connectEnabled = out.devicesEnabled = out.restartEnabled = !in.restarting;
    out.snapshotEnabled = in.picture && !in.restarting;
    out.recordEnabled = writing || (in.recording == RecordingPhase::idle && in.connection == ConnectionPhase::live
                                    && in.picture && !in.restarting);
    out.pauseEnabled = writing;
    // The recording's settings (sound source, folder) are fixed while it runs.
    out.settingsEnabled = in.recording == RecordingPhase::idle && !in.restarting;
    return out;
}
