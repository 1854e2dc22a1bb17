#pragma once

#include <QString>

class QSettings;

// The connection, recording and audio settings the application keeps in the
// user's settings, read with their defaults. Hand-edited values never stop
// the launch: anything unreadable counts as absent.
struct StoredSettings
{
    static constexpr char fpsKey[] = "fps";
    static constexpr char portKey[] = "port";
    static constexpr char hostKey[] = "host";
    static constexpr char showTouchesKey[] = "showTouches";
    static constexpr char outputFolderKey[] = "outputFolder";
    static constexpr char audioDeviceKey[] = "audioDeviceUID";
    static constexpr char audioLeftKey[] = "audioLeft";
    static constexpr char audioRightKey[] = "audioRight";
    static constexpr char audioOutputKey[] = "audioOutputUID";
    static constexpr char monitorAudioKey[] = "monitorAudio";
    static constexpr char autoReconnectKey[] = "autoReconnect";

    // The instrument's name on the local network when nothing else is known.
    static constexpr char defaultHost[] = "mpc-key61.local";

    int fps = 0;             // absent or not a number: 0
    int port = 0;            // absent or not a number: 0
    QString host;
    bool showTouches = true; // only a stored false turns it off
    QString outputFolder;    // as typed, perhaps with a leading ~
    bool audioDeviceStored = false;
    QString audioUID;
    int audioLeft = 0;
    int audioRight = 0;
    QString audioOutputUID;
    bool monitorAudio = false;
    bool autoReconnect = false; // only a stored true turns it on

    // Stores whether a lost connection is tried again by itself.
    static void storeAutoReconnect(bool on, QSettings *settings = nullptr);

    // From `settings`, or the application's own settings when none is given.
    static StoredSettings read(QSettings *settings = nullptr);

    // The launch-time corrections, not written back: a frame rate other than
    // 5, 10 or 15 becomes 10 and a port of 0 becomes 22.
    void normalise();

    // <home>/Movies/Vantler on macOS; the user's videos folder followed by
    // "Vantler" elsewhere.
    static QString defaultOutputFolder();

    // An instrument chosen in the window: its address is stored for the next launch.
    static void storeEndpoint(const QString &host, int port, QSettings *settings = nullptr);
};
