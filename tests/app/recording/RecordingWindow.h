#pragma once

// The whole application headless (ShellWindowFixture), set up for the
// recording flows: a saved instrument, an output folder of the test's own,
// streams whose records wait for the test where it needs them to, and the
// files the flows leave behind.
#include "ShellWindowFixture.h"

#include "controllers/RecordingFlow.h"

#include <QImage>
#include <QStringList>

class RecordingWindow : public ShellWindow
{
protected:
    void SetUp() override;

    RecordingFlow &flow() { return app->recording(); }
    // The folder recordings go to, as the settings name it.
    QString folder() const;
    // Everything in the output folder, hidden files included, sorted.
    QStringList files() const;
    QStringList files(const QString &pattern) const;

    // Pictures the agent would send.
    static QImage picture(int width, int height, int variant = 0);
    static QByteArray pngOf(const QImage &image);
    // A picture with incompressible noise, so a recording of it grows fast.
    static QByteArray noisePNG(int width, int height, quint32 seed);

    // The stream's first picture, then nothing until the test calls go();
    // then `after` (records, sleeps), then it stays open.
    QJsonArray heldStream(const QByteArray &firstPNG, const QJsonArray &after);
    // Heartbeats every `interval` seconds of agent time up to `seconds`,
    // written at that pace when `paced`, else all at once.
    QJsonArray heartbeats(double seconds, double interval, bool paced);
    // After the first picture, `count` pictures each sent only when the test
    // calls go(): picture i (from 1) is pngs[i % size] at i × 100 ms.
    QJsonArray gatedStream(const QByteArray &firstPNG, const std::vector<QByteArray> &pngs, int count);
    // Lets a held stream go on (one input record, which the stand-in waits for).
    void go();
    // Lets a gated stream send picture `index` and waits until the writer has
    // taken it, however slow it is; false when it did not arrive.
    bool feedGated(int index);

    // Presses the window's record button (a disabled button does nothing).
    void pressRecord();
    bool waitRecording(int milliseconds = 10000);
    // Waits until nothing is being recorded, started or saved.
    bool waitIdle(int milliseconds = 20000);
    bool idleButtons() const;
    // Texts of the alerts open on the window.
    QStringList alerts() const;
};
