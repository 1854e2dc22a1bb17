#pragma once

// What the window benchmarks share: clocks and memory readings, the recorded
// agent stream, a private home with a saved instrument whose sessions replay
// that stream through replay_ssh.py, and a probe that never answers.
#include "controllers/NetworkProbe.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <ctime>
#include <map>
#include <memory>
#include <vector>

class VantlerApplication;

namespace ReplayWindow {

double clockSeconds(clockid_t clock);
inline double monotonic() { return clockSeconds(CLOCK_MONOTONIC); }
inline double threadCpu() { return clockSeconds(CLOCK_THREAD_CPUTIME_ID); }
// VmRSS in bytes.
double residentBytes();
double percentile(std::vector<double> values, double fraction);

struct StreamRecord
{
    bool picture = false;
    quint64 sequence = 0;
    quint64 micros = 0;
    QByteArray png;
};
std::vector<StreamRecord> readStream(const QString &path);
// The default recording (bench/window/record-stream.sh makes it).
QString defaultStream();
// Sequence and CLOCK_MONOTONIC write time of each record the replay wrote.
std::map<quint64, double> readReplayLog(const QString &path);

// Settings, data and runtime folders inside `home`, and no Secret Service
// (a key login needs none). Call before the application object exists.
void useHome(const QTemporaryDir &home);
// The stand-in agent with its digest in `home`/resources, and a saved,
// selected instrument with key login; null when the files cannot be written.
std::unique_ptr<QSettings> prepareInstrument(const QTemporaryDir &home);
// The application's sessions replay VANTLER_REPLAY_STREAM through
// replay_ssh.py, and its probes never answer.
void replaySessions(VantlerApplication &application, const QTemporaryDir &home);

// Never answers: the benchmarks open connections themselves once the window
// has settled, so no probe stands between them and the session.
class SilentProbe : public NetworkProbe
{
public:
    void start(const QString &, int) override {}
    void cancel() override {}
};

}
