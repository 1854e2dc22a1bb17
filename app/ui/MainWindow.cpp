#include "MainWindow.h"

#include "GraphiteView.h"
#include "HardwareButton.h"
#include "InstrumentKeys.h"
#include "InstrumentMenu.h"
#include "MPCTransportLCD.h"
#include "WindowPlacement.h"
#include "X11WindowState.h"
#include "RemoteStrip.h"
#include "ScreenFrame.h"
#include "ViewportImageView.h"
#include "ViewportStatusLabel.h"
#include "WindowColors.h"
#include "WindowFonts.h"
#include "core/AppResources.h"
#include "core/PlatformTexts.h"
#include "core/SL.h"

#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QLabel>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSettings>
#include <QTimer>

namespace {

constexpr char sizeKey[] = "VantlerWindow/size";
constexpr char positionKey[] = "VantlerWindow/position";
constexpr char screenKey[] = "VantlerWindow/screen";

QLabel *label(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    result->setFont(font);
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, colour);
    result->setPalette(palette);
    return result;
}

// A row with its own side insets and a fixed height.
QWidget *inset(QWidget *content, int side, int height = -1)
{
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(side, 0, side, 0);
    layout->addWidget(content);
    if (height >= 0)
        holder->setFixedHeight(height);
    return holder;
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Vantler"));
    setWindowIcon(QIcon(AppResources::path(QStringLiteral("vantler-256.png"))));
    setMinimumSize(smallestSize);
    buildMenu();

    auto *content = new GraphiteView;
    setCentralWidget(content);

    m_image = new ViewportImageView;
    m_empty = new ViewportStatusLabel(SL::tr("Подключение к MPC…"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setFont(WindowFonts::system(16));
    QPalette emptyPalette = m_empty->palette();
    emptyPalette.setColor(QPalette::WindowText, WindowColors::muted());
    m_empty->setPalette(emptyPalette);
    m_frame = new ScreenFrame(m_image, m_empty, content);

    m_strip = new RemoteStrip;

    m_message = new ViewportStatusLabel(SL::tr(PlatformTexts::windowSubtitle));
    m_message->setFont(WindowFonts::system(11));
    m_message->setElideMode(Qt::ElideMiddle);
    QPalette messagePalette = m_message->palette();
    messagePalette.setColor(QPalette::WindowText, WindowColors::muted());
    m_message->setPalette(messagePalette);

    // The menu bar takes the place the title bar has where the content runs
    // under it, so the header keeps its distance from the window's top edge.
    const int headerTop = std::max(8, 35 - menuBar()->sizeHint().height());

    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, headerTop, 0, 16);
    column->setSpacing(0);
    column->addWidget(inset(buildHeader(), 22, 58));
    column->addSpacing(15);
    column->addWidget(inset(m_frame, 18), 1);
    column->addSpacing(12);
    // The strip lines up with the button row.
    column->addWidget(inset(m_strip, 24, RemoteStrip::stripHeight));
    column->addSpacing(9);
    column->addWidget(inset(buildButtonRow(), 24, 34));
    column->addSpacing(15);
    column->addWidget(inset(buildInfoRow(), 24, 16));
    column->addSpacing(9);
    column->addWidget(inset(m_message, 24, 16));

    // The strip's keys as a menu with their shortcuts.
    m_mpcMenu = menuBar()->addMenu(QStringLiteral("MPC"));
    m_instrument = new InstrumentMenu(*m_mpcMenu, *m_strip, this);
    m_strip->onControl = [this](MPCControl control) { emit keyPressed(control); };
    m_strip->onShift = [this] { emit shiftPressed(); };
    m_instrument->onPlayOrStop = [this] { emit playOrStopRequested(); };

    // The arrow keys turn the data wheel whatever in the window was used
    // last; the instrument's shortcuts act only while nothing else has the keyboard.
    m_keys = new InstrumentKeys(this);
    m_keys->onKey = [this](const QKeyEvent &event) { return m_image->dialKey(event); };
    const QList<QKeySequence> shortcuts = m_instrument->shortcuts();
    m_keys->isInstrumentShortcut = [shortcuts](const QKeyEvent &event) {
        return shortcuts.contains(QKeySequence(event.keyCombination()));
    };
    nameParts();
}

QWidget *MainWindow::buildHeader()
{
    auto *header = new QWidget;
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto *icon = new QLabel(header);
    icon->setFixedSize(48, 48);
    const QPixmap pixmap(AppResources::path(QStringLiteral("vantler-256.png")));
    if (!pixmap.isNull()) {
        QPixmap scaled = pixmap.scaled(QSize(48, 48) * devicePixelRatioF(), Qt::KeepAspectRatio,
                                       Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(devicePixelRatioF());
        icon->setPixmap(scaled);
    }
    layout->addWidget(icon);

    auto *names = new QVBoxLayout;
    names->setSpacing(5);
    names->setContentsMargins(0, 0, 0, 0);
    names->addStretch(1);
    names->addWidget(label(QStringLiteral("Vantler"), WindowFonts::system(23, QFont::DemiBold), WindowColors::pale(),
                           header));
    names->addWidget(label(QStringLiteral("HARDWARE DISPLAY  ·  TESSARINE"), WindowFonts::system(10, QFont::DemiBold),
                           WindowColors::muted(), header));
    names->addStretch(1);
    layout->addLayout(names);
    layout->addStretch(1);

    m_devices = new HardwareButton(SL::tr("Выбрать MPC") + QStringLiteral("  ▾"), header);
    m_devices->setMaximumWidth(220);
    // It gives way first when the header runs out of room.
    m_devices->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_devices->setMinimumWidth(92);
    layout->addWidget(m_devices);

    m_state = label(SL::tr("ОЖИДАНИЕ"), WindowFonts::monospaced(11, QFont::DemiBold), WindowColors::muted(), header);
    layout->addWidget(m_state);
    return header;
}

QWidget *MainWindow::buildButtonRow()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_connect = new HardwareButton(SL::tr("Подключить"), row);
    m_snapshot = new HardwareButton(SL::tr("Снимок PNG"), row);
    m_record = new HardwareButton(SL::tr("●  Запись MP4"), row);
    m_record->setAccent(true);
    // Pauses and resumes a recording; only a recording enables it.
    m_pause = new HardwareButton(SL::tr("❚❚  Пауза"), row);
    m_pause->setEnabled(false);
    m_folder = new HardwareButton(SL::tr("Папка"), row);
    m_restart = new HardwareButton(SL::tr("Перезапустить MPC…"), row);
    m_restart->setToolTip(SL::tr("Перезапустить приложение MPC и обновить список плагинов"));
    m_settings = new HardwareButton(SL::tr("Настройки"), row);
    m_snapshot->setEnabled(false);
    m_record->setEnabled(false);
    for (QWidget *button : {m_connect, m_snapshot, m_record, m_pause, m_folder})
        layout->addWidget(button);
    // Tests find the buttons by these names; the commands leave as the window's own signals.
    const std::pair<HardwareButton *, void (MainWindow::*)()> commands[] = {
        {m_connect, &MainWindow::connectRequested},   {m_snapshot, &MainWindow::snapshotRequested},
        {m_record, &MainWindow::recordRequested},     {m_pause, &MainWindow::pauseRequested},
        {m_folder, &MainWindow::folderRequested},     {m_restart, &MainWindow::restartRequested},
        {m_settings, &MainWindow::settingsRequested}, {m_devices, &MainWindow::devicesRequested}};
    const char *names[] = {"connect", "snapshot", "record", "pause", "folder", "restart", "settings", "devices"};
    for (size_t i = 0; i < std::size(commands); ++i) {
        commands[i].first->setObjectName(QLatin1String(names[i]));
        connect(commands[i].first, &QAbstractButton::clicked, this, commands[i].second);
    }
    layout->addStretch(1);
    layout->addWidget(m_restart);
    layout->addWidget(m_settings);
    return row;
}

QWidget *MainWindow::buildInfoRow()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_detail = label(QStringLiteral("MPC KEY 61  /  STANDALONE"), WindowFonts::monospaced(10, QFont::Medium),
                     WindowColors::muted(), row);
    m_audio = label(QString(), WindowFonts::system(11), WindowColors::muted(), row);
    layout->addWidget(m_detail);
    layout->addStretch(1);
    layout->addWidget(m_audio);
    return row;
}

void MainWindow::retranslate()
{
    retranslateMenu();
    m_snapshot->setText(SL::tr("Снимок PNG"));
    m_settings->setText(SL::tr("Настройки"));
    m_folder->setText(SL::tr("Папка"));
    m_restart->setText(SL::tr("Перезапустить MPC…"));
    m_restart->setToolTip(SL::tr("Перезапустить приложение MPC и обновить список плагинов"));
    m_strip->retranslate();
    m_strip->transportLCD()->retranslate();
}

void MainWindow::setState(const QString &text, const QColor &colour)
{
    m_state->setText(text);
    QPalette palette = m_state->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_state->setPalette(palette);
}

void MainWindow::setAutoReconnect(bool on)
{
    m_autoReconnectAction->setChecked(on);
}

void MainWindow::applyButtons(const WindowButtonStates &states)
{
    m_connect->setText(states.connectTitle);
    m_connect->setEnabled(states.connectEnabled);
    m_devices->setEnabled(states.devicesEnabled);
    m_snapshot->setEnabled(states.snapshotEnabled);
    m_record->setText(states.recordTitle);
    m_record->setEnabled(states.recordEnabled);
    m_pause->setText(states.pauseTitle);
    m_pause->setEnabled(states.pauseEnabled);
    m_settings->setEnabled(states.settingsEnabled);
    m_restart->setEnabled(states.restartEnabled);
}

void MainWindow::showPicture(const QImage &picture)
{
    m_image->setImage(picture);
    m_empty->hide();
}

void MainWindow::clearPicture()
{
    m_image->clearImage();
}

void MainWindow::showPlaceholder(const QString &text)
{
    m_empty->setText(text);
    m_empty->show();
}

void MainWindow::showPlaceholder()
{
    m_empty->show();
}

void MainWindow::hidePlaceholder()
{
    m_empty->hide();
}

void MainWindow::setPlaceholderText(const QString &text)
{
    m_empty->setText(text);
}

void MainWindow::setMessage(const QString &text)
{
    if (text != m_message->text())
        m_message->setText(text);
}

QString MainWindow::message() const
{
    return m_message->text();
}

void MainWindow::setMessageToolTip(const QString &text)
{
    m_message->setToolTip(text);
}

QWidget *MainWindow::deviceListAnchor() const
{
    return m_devices;
}

void MainWindow::setAudioLine(const QString &text)
{
    m_audio->setText(text);
}

void MainWindow::connectInput(std::function<void(TouchPhase, int, int)> touch,
                              std::function<void(int, int, int)> scroll, std::function<void(int)> dial)
{
    m_image->onTouch = std::move(touch);
    m_image->onScroll = std::move(scroll);
    m_image->onDial = std::move(dial);
    m_image->updateCursor();
}

void MainWindow::disconnectInput()
{
    m_image->disconnectInput();
    m_image->updateCursor();
}

void MainWindow::releaseTouch()
{
    m_image->releaseTouch();
}

void MainWindow::setMetrics(const QString &text)
{
    m_detail->setText(text);
}

void MainWindow::setDeviceTitle(const QString &title, const QString &toolTip)
{
    m_devices->setText(title);
    m_devices->setToolTip(toolTip);
    m_devices->update();
}

QMessageBox *MainWindow::showAlert(const QString &message, const QString &title)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Vantler"), title, QMessageBox::Ok, this);
    box->setInformativeText(message);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

bool MainWindow::sheetShown() const
{
    for (const QObject *child : children()) {
        const auto *widget = qobject_cast<const QWidget *>(child);
        if (widget && widget->isWindow() && widget->isVisible() && widget->windowModality() != Qt::NonModal)
            return true;
    }
    return false;
}

void MainWindow::toggleFullScreen()
{
    setWindowState(windowState() ^ Qt::WindowFullScreen);
}

void MainWindow::showActualSize()
{
    m_actualSizeAction->setChecked(true);
    m_image->setScaleMode(ViewportImageView::ScaleMode::actual);
    if (isFullScreen() || isMaximized())
        setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized));
    // Everything around the picture keeps its size: the window grows or
    // shrinks by what the picture needs.
    QSize wanted = size() + (m_image->actualSize() - m_image->size());
    QRect area = screen() ? screen()->availableGeometry() : QRect(QPoint(0, 0), wanted);
    const QSize frame = frameGeometry().size() - size();
    wanted = wanted.boundedTo(area.size() - frame).expandedTo(minimumSize());
    resize(wanted);
    // And stays inside the free area.
    QRect placed(pos(), wanted + frame);
    placed.moveLeft(std::max(area.left(), std::min(placed.left(), area.right() + 1 - placed.width())));
    placed.moveTop(std::max(area.top(), std::min(placed.top(), area.bottom() + 1 - placed.height())));
    if (placed.topLeft() != pos())
        move(placed.topLeft());
}

void MainWindow::fitPicture()
{
    m_fitAction->setChecked(true);
    m_image->setScaleMode(ViewportImageView::ScaleMode::fit);
}

bool MainWindow::alwaysOnTop() const
{
    return m_alwaysOnTopAction->isChecked();
}

void MainWindow::setAlwaysOnTop(bool on)
{
    if (m_alwaysOnTopAction->isChecked() != on) {
        m_alwaysOnTopAction->setChecked(on); // comes back here through its signal
        return;
    }
    QSettings().setValue(QLatin1String(MainWindow::alwaysOnTopKey), on);
    if (X11WindowState::available()) {
        // Asked of the window manager: the window is not mapped anew.
        X11WindowState::set(this, "_NET_WM_STATE_ABOVE", on);
        return;
    }
    // Elsewhere the platform's own hint, which needs the window shown again.
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (shown)
        show();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The remembered state, once the window exists on the screen.
    if (alwaysOnTop() && X11WindowState::available())
        X11WindowState::set(this, "_NET_WM_STATE_ABOVE", true);
    else if (alwaysOnTop() && !windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        QTimer::singleShot(0, this, [this] { setAlwaysOnTop(true); });
}

void MainWindow::restorePlacement()
{
    const QSettings settings;
    WindowPlacement::Stored stored;
    stored.size = settings.value(QLatin1String(sizeKey)).toSize();
    const QVariant position = settings.value(QLatin1String(positionKey));
    // A hand-edited value that is not a point counts as none.
    if (position.typeId() == QMetaType::QPoint)
        stored.position = position.toPoint();
    stored.screen = settings.value(QLatin1String(screenKey)).toString();

    QList<WindowPlacement::Screen> screens;
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (primary)
        screens.append({primary->name(), primary->availableGeometry()});
    for (const QScreen *screen : QGuiApplication::screens())
        if (screen != primary)
            screens.append({screen->name(), screen->availableGeometry()});
    const QRect frame = WindowPlacement::place(stored, screens, defaultSize, smallestSize);
    resize(frame.size());
    move(frame.topLeft());
}

void MainWindow::savePlacement()
{
    if (isFullScreen() || isMaximized() || !testAttribute(Qt::WA_WState_Created))
        return;
    QSettings settings;
    settings.setValue(QLatin1String(sizeKey), size());
    settings.setValue(QLatin1String(positionKey), pos());
    if (const QScreen *where = screen())
        settings.setValue(QLatin1String(screenKey), where->name());
    settings.sync();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (onCloseRequest && !onCloseRequest()) {
        event->ignore();
        return;
    }
    savePlacement();
    event->accept();
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && onDeactivated)
        onDeactivated();
    QMainWindow::changeEvent(event);
}
