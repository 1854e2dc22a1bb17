#pragma once

#include "WindowButtonStates.h"
#include "instrument/MPCControl.h"
#include "instrument/MPCTransportReadout.h"

#include <QMainWindow>

#include <functional>
#include <optional>

class HardwareButton;
class InstrumentKeys;
class InstrumentMenu;
class QAction;
class QLabel;
class QMessageBox;
class RemoteStrip;
class ViewportImageView;
class ViewportStatusLabel;

// The application's one window: a header (icon, name, device button, state),
// the instrument's screen in a black rounded frame, the remote strip with the
// transport display, a row of buttons, a metrics and audio line and a
// one-line message. Layout and look only: the controllers set texts, states
// and actions.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr QSize defaultSize{1136, 830};
    static constexpr QSize smallestSize{1100, 610};
    static constexpr int frameMinimumHeight = 200;
    // Whether the window stays above the others, for the next launch.
    static constexpr char alwaysOnTopKey[] = "VantlerWindow/alwaysOnTop";

    explicit MainWindow(QWidget *parent = nullptr);

    // Tests find the window's parts by their object names: the header
    // buttons ("devices", "connect", "snapshot", "record", "pause",
    // "folder", "restart", "settings"), the labels ("state", "placeholder",
    // "metrics", "audio", "message"), "screen", "picture", "strip", the
    // menu's items ("about", "quit", "snapshot", "record", "pause",
    // "fullScreen", "actualSize", "fit", "alwaysOnTop", "autoReconnect") and
    // "instrument", the instrument's keys as a menu. The window hands out no
    // widgets: the controllers use the operations below and its signals.

    // The short connection state in the header, in one of the shared colours.
    void setState(const QString &text, const QColor &colour);
    QString stateText() const;
    // The header buttons' titles and availability, as decided elsewhere.
    void applyButtons(const WindowButtonStates &states);
    // The instrument's picture, shown in place of the placeholder text.
    void showPicture(const QImage &picture);
    // No picture: the screen shows its placeholder text.
    void clearPicture();
    // The text shown over the empty screen, shown now or for when the picture goes.
    void showPlaceholder(const QString &text);
    void showPlaceholder();
    void hidePlaceholder();
    void setPlaceholderText(const QString &text);
    // The one-line message under the window, and its tooltip.
    void setMessage(const QString &text);
    QString message() const;
    void setMessageToolTip(const QString &text);
    // The picture's size and rate, in the info row.
    void setMetrics(const QString &text);
    QString metricsText() const;
    // Where the picture is on the screen, in global coordinates; none while
    // there is none.
    std::optional<QRect> pictureOnScreen() const;
    // The device button's title and tooltip, and the button the device list opens under.
    void setDeviceTitle(const QString &title, const QString &toolTip);
    QWidget *deviceListAnchor() const;
    // The sound source line of the info row.
    void setAudioLine(const QString &text);
    // The instrument's keys in the strip (SHIFT apart): which there are,
    // whether they can be pressed, and their lamps.
    QList<MPCControl> instrumentKeys() const;
    void setInstrumentKeysEnabled(bool enabled);
    void setKeyLamp(MPCControl control, bool on);
    void setShiftEnabled(bool enabled);
    void setShiftLamp(bool on);
    // The transport display: a readout, or dashes while `held`; the mode word.
    void showTransport(const std::optional<MPCTransportReadout> &readout, bool held);
    void setTransportMode(const QString &text);
    // Its position, mode word and meter line, as one line of text.
    QString transportText() const;
    // The picture's input: touches, scrolls and data wheel steps go to these
    // until disconnected; a held touch can be ended first.
    void connectInput(std::function<void(TouchPhase, int, int)> touch, std::function<void(int, int, int)> scroll,
                      std::function<void(int)> dial);
    void disconnectInput();
    void releaseTouch();
    // The window-modal alert: `title` as its text, `message` as the informative text.
    QMessageBox *showAlert(const QString &message, const QString &title = QStringLiteral("Vantler"));
    // Whether a window-modal dialog is open on the window.
    bool sheetShown() const;
    void toggleFullScreen();
    // One picture pixel to one pixel of the screen: the window takes the size
    // that shows it so, within the screen's free area.
    void showActualSize();
    // The picture as large as the window allows.
    void fitPicture();
    // Above every other window (the window manager's "above" state on X11),
    // remembered for the next launch.
    void setAlwaysOnTop(bool on);
    bool alwaysOnTop() const;
    // The "reconnect by itself" menu item's check, as stored.
    void setAutoReconnect(bool on);
    // Menu titles and the buttons' fixed texts in the current language.
    void retranslate();

signals:
    // The user's commands, from a button or the menu.
    void connectRequested();
    void devicesRequested();
    void snapshotRequested();
    void recordRequested();
    void pauseRequested();
    void folderRequested();
    void restartRequested();
    void settingsRequested();
    void aboutRequested();
    void quitRequested();
    // The menu's "reconnect by itself" item was switched.
    void autoReconnectToggled(bool on);
    // A key of the strip or its menu item (SHIFT has its own signal), and
    // the menu's play-or-stop item.
    void keyPressed(MPCControl control);
    void shiftPressed();
    void playOrStopRequested();

public:
    // The close box: true lets the window close.
    std::function<bool()> onCloseRequest;
    // The window stopped being the active one.
    std::function<void()> onDeactivated;

    // The window's size, position and screen from the last run (centred on
    // the primary screen at the default size the first time).
    void restorePlacement();
    // Keeps the size, position and screen for the next run; a window in full
    // screen or maximised keeps what it had before. Called on every way out.
    void savePlacement();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildMenu();
    void retranslateMenu();
    QWidget *buildHeader();
    QWidget *buildButtonRow();
    QWidget *buildInfoRow();
    void nameParts();

    HardwareButton *m_devices = nullptr;
    QLabel *m_state = nullptr;
    QWidget *m_frame = nullptr;
    ViewportImageView *m_image = nullptr;
    ViewportStatusLabel *m_empty = nullptr;
    RemoteStrip *m_strip = nullptr;
    HardwareButton *m_connect = nullptr;
    HardwareButton *m_snapshot = nullptr;
    HardwareButton *m_record = nullptr;
    HardwareButton *m_pause = nullptr;
    HardwareButton *m_folder = nullptr;
    HardwareButton *m_restart = nullptr;
    HardwareButton *m_settings = nullptr;
    QLabel *m_detail = nullptr;
    QLabel *m_audio = nullptr;
    ViewportStatusLabel *m_message = nullptr;
    QMenu *m_appMenu = nullptr;
    QMenu *m_fileMenu = nullptr;
    QMenu *m_viewMenu = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_quitAction = nullptr;
    QAction *m_snapshotAction = nullptr;
    QAction *m_recordAction = nullptr;
    QAction *m_pauseAction = nullptr;
    QAction *m_fullScreenAction = nullptr;
    QAction *m_actualSizeAction = nullptr;
    QAction *m_fitAction = nullptr;
    QAction *m_alwaysOnTopAction = nullptr;
    QAction *m_autoReconnectAction = nullptr;
    InstrumentKeys *m_keys = nullptr;
    QMenu *m_mpcMenu = nullptr;
    InstrumentMenu *m_instrument = nullptr;
};
