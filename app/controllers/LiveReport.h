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
    // Also prints where each button and the picture are on the screen
    // ("CONTROL <name> x y width height", "PICTURE x y width height"),
    // whenever that changes: for scripts that work the window.
    void printControls();
    void saveScreenshotsTo(const QString &path, int intervalMilliseconds = 3000);
    // The window as it is now, as one line of text.
    QString stateLine() const;

private:
    void saveScreenshot();

    VantlerApplication &m_application;
    QTimer m_print;
    QTimer m_screenshot;
    QString m_screenshotPath;
    QString controlsText() const;

    bool m_printControls = false;
    QString m_lastControls;
};
