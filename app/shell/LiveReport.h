#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class VantlerApplication;

// For runs nobody watches on a screen (a machine without a display, a
// script): prints the live state once a second, and saves a picture of the
// whole window every few seconds.
class LiveReport : public QObject
{
    Q_OBJECT

public:
    LiveReport(VantlerApplication &application, QObject *parent = nullptr);

    void printState();
    void saveScreenshotsTo(const QString &path, int intervalMilliseconds = 3000);
    // The window as it is now, as one line of text.
    QString stateLine() const;

private:
    void saveScreenshot();

    VantlerApplication &m_application;
    QTimer m_print;
    QTimer m_screenshot;
    QString m_screenshotPath;
    QString m_lastLine;
};
