#include "RecordingWindow.h"
#include "WindowButtonsByName.h"

#include "controllers/ConnectionController.h"
#include "core/SL.h"
#include "stream/ScreenSession.h"
#include "ui/HardwareButton.h"
#include "ui/MainWindow.h"
#include "recording/RecordQueue.h"

#include <QBuffer>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QRandomGenerator>

void RecordingWindow::SetUp()
{
    ShellWindow::SetUp();
    if (HasFatalFailure())
        return;
    settings->setValue(QStringLiteral("outputFolder"), dir.filePath(QStringLiteral("out")));
    // Stored as chosen: no sound, and no interface picked by itself.
    settings->setValue(QStringLiteral("audioDeviceUID"), QString());
    save(instrument(QStringLiteral("Studio MPC")));
}

QString RecordingWindow::folder() const
{
    return dir.filePath(QStringLiteral("out"));
}

QStringList RecordingWindow::files() const
{
    return files(QStringLiteral("*"));
}

QStringList RecordingWindow::files(const QString &pattern) const
{
    return QDir(folder()).entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QImage RecordingWindow::picture(int width, int height, int variant)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x20, 0x40, 0xc0));
    QPainter painter(&image);
    // The left half red, the lower right quarter green; `variant` moves a white bar.
    painter.fillRect(QRect(0, 0, width / 2, height), QColor(0xd0, 0x30, 0x30));
    painter.fillRect(QRect(width / 2, height / 2, width - width / 2, height - height / 2), QColor(0x30, 0xc0, 0x40));
    painter.fillRect(QRect((variant * 4) % std::max(1, width), 0, 2, height / 4), Qt::white);
    return image;
}

QByteArray RecordingWindow::pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray RecordingWindow::noisePNG(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    return pngOf(image);
}

QJsonArray RecordingWindow::heldStream(const QByteArray &firstPNG, const QJsonArray &after)
{
    QJsonArray steps{upload, stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, firstPNG)), QJsonObject{{"inputs", 1}}};
    for (const QJsonValue &step : after)
        steps.append(step);
    steps.append(QJsonObject{{"until_eof", true}});
    return steps;
}

QJsonArray RecordingWindow::heartbeats(double seconds, double interval, bool paced)
{
    QJsonArray steps;
    QByteArray all;
    const int count = int(std::lround(seconds / interval));
    for (int i = 1; i <= count; ++i) {
        const QByteArray record = heartbeat(quint64(i), quint64(std::llround(i * interval * 1e6)));
        if (!paced) {
            all += record;
            continue;
        }
        steps.append(QJsonObject{{"sleep", interval}});
        steps.append(QJsonObject{{"stdout_text", QString::fromLatin1(record)}});
    }
    if (!paced)
        steps.append(QJsonObject{{"stdout_text", QString::fromLatin1(all)}});
    return steps;
}

QJsonArray RecordingWindow::gatedStream(const QByteArray &firstPNG, const std::vector<QByteArray> &pngs, int count)
{
    // Each picture's bytes are written once; its header is text.
    std::vector<QJsonObject> files;
    for (const QByteArray &png : pngs)
        files.push_back(stdoutBytes(png));
    QJsonArray steps{upload, stdoutBytes("VANTLER 1\n" + frameRecord(0, 0, firstPNG))};
    for (int i = 1; i <= count; ++i) {
        const size_t which = size_t(i) % pngs.size();
        steps.append(QJsonObject{{"inputs", 1}});
        steps.append(QJsonObject{{"stdout_text", QStringLiteral("F %1 %2 %3\n")
                                                     .arg(i)
                                                     .arg(quint64(i) * 100'000)
                                                     .arg(pngs[which].size())}});
        steps.append(files[which]);
    }
    steps.append(QJsonObject{{"until_eof", true}});
    return steps;
}

bool RecordingWindow::feedGated(int index)
{
    go();
    if (!runUntil([this, index] { return app->connection().lastTick() == quint64(index) * 100'000; }, 10000))
        return false;
    flow().queue().drain();
    return true;
}

void RecordingWindow::go()
{
    ASSERT_TRUE(app->connection().session());
    app->connection().session()->sendControl(MPCControl::stop);
}

void RecordingWindow::pressRecord()
{
    windowButton(app->window(), "record")->click();
}

bool RecordingWindow::waitRecording(int milliseconds)
{
    return runUntil([this] { return flow().recording(); }, milliseconds);
}

bool RecordingWindow::waitIdle(int milliseconds)
{
    return runUntil([this] { return !flow().recording() && !flow().starting() && !flow().finishing(); },
                    milliseconds);
}

bool RecordingWindow::idleButtons() const
{
    MainWindow &window = app->window();
    return windowButton(window, "record")->text() == SL::tr("●  Запись MP4")
           && windowButton(window, "record")->isEnabled() == app->connection().hasSession()
           && windowButton(window, "settings")->isEnabled();
}

QStringList RecordingWindow::alerts() const
{
    QStringList texts;
    for (QMessageBox *box : openBoxes())
        texts << box->informativeText();
    return texts;
}
