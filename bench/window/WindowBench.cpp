// The window's display path on a stream recorded from the simulated
// instrument: the whole application on Qt's offscreen platform, its ssh
// played by replay_ssh.py at the recorded pace, so pictures arrive through
// the real session (pipe, reader thread, PNG decoding) and are shown by the
// real controller and viewport.
//
//   bench_window [STREAM]     (default: build/bench/sim-15fps.stream of the source tree;
//                              bench/window/record-stream.sh records it)
//
// In one run it measures:
// - the baseline: decoding each of the stream's PNGs alone, as the session
//   decodes them, in thread CPU time per picture;
// - a steady replay: the main thread's CPU time per painted picture (ratio to
//   the baseline) and the time from a record's last byte leaving the replay
//   to its picture's paint finishing (p50, p99, maximum; p99 against the
//   frame interval);
// - a replay whose main thread is blocked for a few seconds: resident memory
//   before and during the stall against what the pictures written meanwhile
//   would take if they all waited, and whether every record still reached
//   the window with its time.
#include "ReplayWindow.h"

#include "controllers/ConnectionController.h"
#include "controllers/MPCDevicePanel.h"
#include "controllers/NetworkProbe.h"
#include "controllers/VantlerApplication.h"
#include "ui/DarkAppearance.h"
#include "core/AppSettings.h"
#include "core/SL.h"
#include "stream/ScreenSession.h"
#include "ui/MainWindow.h"
#include "ui/ViewportImageView.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ReplayWindow;

constexpr double frameInterval = 1.0 / 15;
constexpr int stallWarmUpMs = 4000;
constexpr int stallMs = 3000;
constexpr double stallReplaySeconds = 10;
// What one picture of the instrument's screen takes decoded (32 bits a pixel).
constexpr double decodedPictureBytes = 1280.0 * 800 * 4;
constexpr double mebibyte = 1024.0 * 1024;

// CPU time of Qt's pool threads, which draw large scaled images in parallel
// for the thread that paints (a thread that ended meanwhile is not counted).
double pooledThreadsCpu()
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "Thread (pooled)")
            continue;
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

// As the session decodes a frame record's picture.
QImage decode(const QByteArray &png)
{
    QByteArray bytes = png;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    return reader.read();
}

// The application, with the main thread's CPU time split by the kind of event
// it spent it on (outermost events only) and the widgets' paints by class.
class MeasuredApplication : public QApplication
{
public:
    using QApplication::QApplication;

    struct Cost
    {
        int count = 0;
        double cpu = 0;
        // Wall-clock time: the CPU time plus waits (pool threads, other processes).
        double wall = 0, longestWall = 0;
    };

    bool notify(QObject *receiver, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        const bool outermost = m_depth == 0;
        if (!outermost && type != QEvent::Paint)
            return QApplication::notify(receiver, event);
        const double before = threadCpu(), wallBefore = monotonic();
        ++m_depth;
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        const double spent = threadCpu() - before, wall = monotonic() - wallBefore;
        Cost &cost = outermost ? byType[type] : paints[receiver->metaObject()->className()];
        ++cost.count;
        cost.cpu += spent;
        cost.wall += wall;
        cost.longestWall = std::max(cost.longestWall, wall);
        return result;
    }

    void resetCosts()
    {
        byType.clear();
        paints.clear();
    }

    std::map<QEvent::Type, Cost> byType;
    // Paint events inside the window's updates, by the widget's class.
    std::map<std::string, Cost> paints;

private:
    int m_depth = 0;
};

// Resident memory sampled from a thread of its own, so it goes on while the
// main thread is blocked.
class ResidentSampler
{
public:
    ResidentSampler()
        : m_thread([this] {
              while (!m_quit) {
                  const double bytes = residentBytes(), at = monotonic();
                  {
                      std::lock_guard guard(m_lock);
                      m_samples.emplace_back(at, bytes);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          })
    {
    }
    ~ResidentSampler()
    {
        m_quit = true;
        m_thread.join();
    }

    double peak(double from, double to) const
    {
        std::lock_guard guard(m_lock);
        double most = 0;
        for (const auto &[at, bytes] : m_samples)
            if (at >= from && at <= to)
                most = std::max(most, bytes);
        return most;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<double, double>> m_samples;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

// What the window did with one session's records.
struct Observation
{
    struct Delivery
    {
        quint64 sequence;
        bool picture;
        double at;
    };
    std::vector<Delivery> deliveries;
    // Pictures handed to the window, by the image's cache key.
    std::map<qint64, quint64> shown;
    // The first finished paint of each picture.
    std::map<quint64, double> painted;
    double frameCallbackCpu = 0;
    // Over the replay, until the last picture was painted.
    double mainCpu = 0, pooledCpu = 0;
    // Sequence and write time of each record the replay wrote.
    std::map<quint64, double> written;
    double stallStart = 0, stallEnd = 0;
    double residentBefore = 0;
};

// Runs the event loop until `done` holds or the time is up.
bool runUntil(const std::function<bool()> &done, int milliseconds)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer poll; // coarse, so the polling itself costs the main thread next to nothing
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.elapsed() > milliseconds)
            loop.quit();
    });
    poll.start();
    if (!done())
        loop.exec();
    return done();
}

void spin(int milliseconds)
{
    runUntil([] { return false; }, milliseconds);
}

class WindowBench
{
public:
    WindowBench(MeasuredApplication &application, const QTemporaryDir &home, std::vector<StreamRecord> records)
        : m_application(application), m_home(home), m_records(std::move(records))
    {
    }

    int run(const QString &streamPath);

private:
    double baselineDecode(int *pictures);
    // One connection replaying the stream (the first `seconds` of it when
    // given); blocks the main thread once after the warm-up when `stall`.
    bool replay(Observation &observation, std::optional<double> seconds, bool stall);
    size_t recordsWithin(std::optional<double> seconds) const;
    void reportSteady(const Observation &steady, double duration, double decodeCpu) const;
    // Whether every record written reached the window, in order.
    bool reportStall(const Observation &stalled, double residentPeak, double residentAfter) const;

    MeasuredApplication &m_application;
    const QTemporaryDir &m_home;
    const std::vector<StreamRecord> m_records;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<VantlerApplication> m_vantler;
    std::unique_ptr<ResidentSampler> m_sampler;
    Observation *m_current = nullptr;
    int m_replays = 0;
};

double WindowBench::baselineDecode(int *pictures)
{
    *pictures = 0;
    for (const StreamRecord &record : m_records) // once untimed: the image plugin loads
        if (record.picture) {
            decode(record.png);
            break;
        }
    const double before = threadCpu();
    for (const StreamRecord &record : m_records)
        if (record.picture && !decode(record.png).isNull())
            ++*pictures;
    return (threadCpu() - before) / std::max(1, *pictures);
}

size_t WindowBench::recordsWithin(std::optional<double> seconds) const
{
    if (!seconds)
        return m_records.size();
    return size_t(std::count_if(m_records.begin(), m_records.end(), [&](const StreamRecord &record) {
        return double(record.micros - m_records.front().micros) <= *seconds * 1e6;
    }));
}

bool WindowBench::replay(Observation &observation, std::optional<double> seconds, bool stall)
{
    const QString log = QDir(m_home.path()).filePath(QStringLiteral("replay-%1.log").arg(m_replays++));
    qputenv("VANTLER_REPLAY_LOG", QFile::encodeName(log));
    if (seconds)
        qputenv("VANTLER_REPLAY_SECONDS", QByteArray::number(*seconds));
    else
        qunsetenv("VANTLER_REPLAY_SECONDS");

    ConnectionController &connection = m_vantler->connection();
    m_current = &observation;
    m_application.resetCosts();
    const double cpuBefore = threadCpu(), pooledBefore = pooledThreadsCpu();
    connection.openConnection(m_vantler->panel().connectionDevice());
    ScreenSession *session = connection.session();
    if (!session) {
        std::fprintf(stderr, "the window opened no session\n");
        return false;
    }
    // The controller has wired the session; nothing reaches it before the
    // event loop runs again.
    session->onFrame = [this, original = session->onFrame, stall](const FramePacket &packet,
                                                                 const std::optional<QImage> &picture,
                                                                 const std::optional<QByteArray> &png, double uptime) {
        Observation &seen = *m_current;
        seen.deliveries.push_back({packet.sequence, picture.has_value(), monotonic()});
        if (picture)
            seen.shown[picture->cacheKey()] = packet.sequence;
        const double before = threadCpu();
        original(packet, picture, png, uptime);
        seen.frameCallbackCpu += threadCpu() - before;
        if (stall && packet.sequence == 0)
            QTimer::singleShot(stallWarmUpMs, [&seen] {
                seen.residentBefore = residentBytes();
                seen.stallStart = monotonic();
                std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
                seen.stallEnd = monotonic();
            });
    };

    const size_t expected = recordsWithin(seconds);
    const double duration = double(m_records.back().micros - m_records.front().micros) / 1e6;
    const bool complete = runUntil([&] { return observation.deliveries.size() >= expected; },
                                   int((duration + 20) * 1000));
    // The last picture's paint, when it is still to come.
    quint64 lastPicture = 0;
    for (const auto &delivery : observation.deliveries)
        if (delivery.picture)
            lastPicture = delivery.sequence;
    runUntil([&] { return observation.painted.count(lastPicture) > 0; }, 1000);
    observation.mainCpu = threadCpu() - cpuBefore;
    observation.pooledCpu = pooledThreadsCpu() - pooledBefore;

    connection.dropSession();
    m_current = nullptr;
    observation.written = readReplayLog(log);
    if (!complete)
        std::fprintf(stderr, "only %zu of %zu records reached the window\n", observation.deliveries.size(), expected);
    return complete;
}

int WindowBench::run(const QString &streamPath)
{
    int pictures = 0, heartbeats = 0;
    double pngBytes = 0;
    QSize pictureSize;
    for (const StreamRecord &record : m_records) {
        if (!record.picture) {
            ++heartbeats;
            continue;
        }
        ++pictures;
        pngBytes += double(record.png.size());
        if (pictureSize.isEmpty())
            pictureSize = QImage::fromData(record.png, "PNG").size();
    }
    const double duration = double(m_records.back().micros - m_records.front().micros) / 1e6;
    std::printf("Stream %s\n  %zu records over %.1f s (%.1f records/s): %d pictures of %dx%d (PNG %.1f KiB on "
                "average), %d heartbeats\n",
                qPrintable(streamPath), m_records.size(), duration, double(m_records.size() - 1) / duration,
                pictures, pictureSize.width(), pictureSize.height(), pngBytes / std::max(1, pictures) / 1024,
                heartbeats);

    int decoded = 0;
    const double decodeCpu = baselineDecode(&decoded);
    std::printf("\nBaseline: decoding each PNG alone (QImageReader, as the session does)\n"
                "  %d pictures, %.2f ms CPU per picture\n",
                decoded, decodeCpu * 1e3);

    m_settings = prepareInstrument(m_home);
    if (!m_settings) {
        std::fprintf(stderr, "could not prepare the instrument's files in %s\n", qPrintable(m_home.path()));
        return 1;
    }
    m_vantler = std::make_unique<VantlerApplication>(m_settings.get());
    ConnectionController &connection = m_vantler->connection();
    replaySessions(*m_vantler, m_home);
    auto *view = m_vantler->window().findChild<ViewportImageView *>(QStringLiteral("picture"));
    view->onPainted = [this, view] {
        if (!m_current)
            return;
        const auto shown = m_current->shown.find(view->image().cacheKey());
        if (shown != m_current->shown.end())
            m_current->painted.try_emplace(shown->second, monotonic());
    };
    m_vantler->launch({});
    // The window's first layout and paint are not the pictures' cost.
    spin(1000);
    connection.cancelProbe();
    const double scale = std::min(double(view->width()) / pictureSize.width(),
                                  double(view->height()) / pictureSize.height());
    std::printf("\nWindow on the %s platform: %dx%d; viewport %dx%d, the picture drawn scaled to %.0fx%.0f\n",
                qPrintable(QGuiApplication::platformName()), m_vantler->window().width(),
                m_vantler->window().height(), view->width(), view->height(), pictureSize.width() * scale,
                pictureSize.height() * scale);

    Observation steady;
    if (!replay(steady, std::nullopt, false))
        return 1;
    reportSteady(steady, duration, decodeCpu);

    // The main thread blocked while the stream goes on.
    m_sampler = std::make_unique<ResidentSampler>();
    Observation stalled;
    const bool stalledComplete = replay(stalled, stallReplaySeconds, true);
    spin(200);
    const double residentAfter = residentBytes();
    const double residentPeak = m_sampler->peak(stalled.stallStart, stalled.stallEnd);
    m_sampler.reset();
    if (!stalledComplete || stalled.stallStart == 0) {
        std::fprintf(stderr, "the stall did not happen\n");
        return 1;
    }
    return reportStall(stalled, residentPeak, residentAfter) ? 0 : 1;
}

void WindowBench::reportSteady(const Observation &steady, double duration, double decodeCpu) const
{
    // Each painted picture's way: last byte written -> onFrame -> paint finished.
    std::map<quint64, double> reached;
    for (const auto &delivery : steady.deliveries)
        if (delivery.picture)
            reached[delivery.sequence] = delivery.at;
    std::vector<double> latencies, toWindow, toPaint;
    for (const auto &[sequence, paintedAt] : steady.painted)
        if (const auto written = steady.written.find(sequence); written != steady.written.end()) {
            latencies.push_back(paintedAt - written->second);
            toWindow.push_back(reached[sequence] - written->second);
            toPaint.push_back(paintedAt - reached[sequence]);
        }
    const double painted = double(std::max<size_t>(1, steady.painted.size()));
    const double perPicture = steady.mainCpu / painted;
    const double p99 = percentile(latencies, 0.99);
    const double worst = latencies.empty() ? NAN : *std::max_element(latencies.begin(), latencies.end());
    std::printf("\nSteady replay (%.1f s, main thread never blocked)\n"
                "  records written / reached the window           %zu / %zu\n"
                "  pictures reached the window / painted          %d / %zu\n"
                "  main thread CPU                                %.0f ms, %.2f ms per painted picture\n"
                "  main thread CPU per picture / decode alone     %.2fx   (goal <= 1.5x)\n"
                "  last byte written -> picture painted           p50 %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms\n"
                "    last byte -> onFrame (read, decode, queue)   p50 %.1f ms, p99 %.1f ms\n"
                "    onFrame -> paint finished                    p50 %.1f ms, p99 %.1f ms\n"
                "  p99 / frame interval (%.1f ms)                 %.2fx   (goal < 1x)\n",
                duration, steady.written.size(), steady.deliveries.size(), int(reached.size()),
                steady.painted.size(), steady.mainCpu * 1e3, perPicture * 1e3, perPicture / decodeCpu,
                percentile(latencies, 0.50) * 1e3, percentile(latencies, 0.90) * 1e3, p99 * 1e3, worst * 1e3,
                percentile(toWindow, 0.50) * 1e3, percentile(toWindow, 0.99) * 1e3,
                percentile(toPaint, 0.50) * 1e3, percentile(toPaint, 0.99) * 1e3, frameInterval * 1e3,
                p99 / frameInterval);

    const auto costOf = [this](QEvent::Type type) {
        const auto it = m_application.byType.find(type);
        return it == m_application.byType.end() ? MeasuredApplication::Cost{} : it->second;
    };
    double inEvents = 0;
    for (const auto &[type, cost] : m_application.byType)
        inEvents += cost.cpu;
    const auto updates = costOf(QEvent::UpdateRequest);
    const auto calls = costOf(QEvent::MetaCall);
    const auto row = [painted](const QString &label, double seconds) {
        std::printf("    %-52s %6.2f ms\n", qPrintable(label), seconds / painted * 1e3);
    };
    std::printf("  where the main thread's time went, per painted picture:\n");
    row(QStringLiteral("frame callbacks (controller: setImage, labels)"), steady.frameCallbackCpu);
    row(QStringLiteral("other queued calls"), calls.cpu - steady.frameCallbackCpu);
    row(QStringLiteral("window updates (%1)").arg(updates.count), updates.cpu);
    double paintsCpu = 0;
    for (const auto &[name, cost] : m_application.paints) {
        paintsCpu += cost.cpu;
        if (cost.cpu / painted >= 10e-6)
            row(QStringLiteral("  paint %1 (%2)").arg(QString::fromStdString(name)).arg(cost.count), cost.cpu);
    }
    row(QStringLiteral("  smaller paints, flush to the platform"), updates.cpu - paintsCpu);
    std::printf("      (an update's wall-clock time: mean %.2f ms, longest %.1f ms)\n",
                updates.wall / std::max(1, updates.count) * 1e3, updates.longestWall * 1e3);
    row(QStringLiteral("all other events"), inEvents - updates.cpu - calls.cpu);
    row(QStringLiteral("outside any event (the event loop itself)"), steady.mainCpu - inEvents);
    std::printf("  besides, on Qt's pool threads (the scaled picture drawn in parallel for the main thread):\n");
    row(QStringLiteral("pool threads' CPU, not in the figures above"), steady.pooledCpu);
}

bool WindowBench::reportStall(const Observation &stalled, double residentPeak, double residentAfter) const
{
    std::set<quint64> pictureRecords;
    for (const StreamRecord &record : m_records)
        if (record.picture)
            pictureRecords.insert(record.sequence);
    std::set<quint64> writtenInStall;
    int picturesInStall = 0;
    for (const auto &[sequence, at] : stalled.written)
        if (at >= stalled.stallStart && at <= stalled.stallEnd) {
            writtenInStall.insert(sequence);
            picturesInStall += pictureRecords.count(sequence) ? 1 : 0;
        }
    int stallRecordsReached = 0, stallPicturesReached = 0;
    for (const auto &delivery : stalled.deliveries)
        if (writtenInStall.count(delivery.sequence)) {
            ++stallRecordsReached;
            stallPicturesReached += delivery.picture ? 1 : 0;
        }
    std::vector<quint64> writtenOrder, deliveredOrder;
    for (const auto &[sequence, at] : stalled.written)
        writtenOrder.push_back(sequence);
    for (const auto &delivery : stalled.deliveries)
        deliveredOrder.push_back(delivery.sequence);
    const bool everyRecord = writtenOrder == deliveredOrder;
    const double growth = residentPeak - stalled.residentBefore;
    const double unbounded45 = 45 * decodedPictureBytes;
    const double unboundedHere = std::max(1, picturesInStall) * decodedPictureBytes;
    std::printf("\nStalled replay (%.0f s; the main thread blocked for %.1f s after %.1f s)\n"
                "  records written during the stall               %zu (%d with a picture)\n"
                "  of them reached onFrame after the stall        %d, %d with a picture\n"
                "  onFrame calls / records written                %zu / %zu   %s\n"
                "  resident memory before the stall               %.1f MiB\n"
                "  resident memory during the stall, peak         %.1f MiB   (%+.1f MiB)\n"
                "  resident memory once the backlog was shown     %.1f MiB\n"
                "  growth / 45 decoded pictures waiting (%.1f MiB)            %.3fx\n"
                "  growth / this stall's %d pictures waiting (%.1f MiB)       %.3fx\n",
                stallReplaySeconds, stalled.stallEnd - stalled.stallStart, double(stallWarmUpMs) / 1000,
                writtenInStall.size(), picturesInStall, stallRecordsReached, stallPicturesReached,
                stalled.deliveries.size(), stalled.written.size(),
                everyRecord ? "(every record, in order)" : "(NOT every record in order)",
                stalled.residentBefore / mebibyte, residentPeak / mebibyte, growth / mebibyte,
                residentAfter / mebibyte, unbounded45 / mebibyte, growth / unbounded45, picturesInStall,
                unboundedHere / mebibyte, growth / unboundedHere);
    return everyRecord;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    useHome(home);

    AppSettings::configure();
    MeasuredApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    SL::set(QStringLiteral("ru"));
    DarkAppearance::apply();

    const QString streamPath =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : defaultStream();
    std::vector<StreamRecord> records = readStream(streamPath);
    if (records.size() < 2 || !records.front().picture) {
        std::fprintf(stderr, "no recorded stream at %s (bench/window/record-stream.sh records one)\n",
                     qPrintable(streamPath));
        return 2;
    }
    qputenv("VANTLER_REPLAY_STREAM", QFile::encodeName(QFileInfo(streamPath).absoluteFilePath()));
    WindowBench bench(application, home, std::move(records));
    return bench.run(streamPath);
}
