#include "MainWindow.h"

#include "GraphiteView.h"
#include "HardwareButton.h"
#include "RemoteStrip.h"
#include "ViewportImageView.h"
#include "ViewportStatusLabel.h"
#include "WindowColors.h"
#include "WindowFonts.h"
#include "core/AppResources.h"
#include "core/PlatformTexts.h"
#include "core/SL.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSettings>

namespace {

constexpr char sizeKey[] = "VantlerWindow/size";

// The black rounded frame that holds the picture and, over it, the large
// message shown while there is no picture.
class ScreenFrame : public QWidget
{
public:
    ScreenFrame(ViewportImageView *image, ViewportStatusLabel *empty, QWidget *parent)
        : QWidget(parent), m_image(image), m_empty(empty)
    {
        m_image->setParent(this);
        m_empty->setParent(this);
        setMinimumHeight(MainWindow::frameMinimumHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.fillPath(shape, Qt::black);
        painter.strokePath(shape, QPen(WindowColors::white(0.3), 1));
    }

    void resizeEvent(QResizeEvent *) override
    {
        m_image->setGeometry(rect().adjusted(8, 8, -8, -8));
        const int width = int(rect().width() * 0.8);
        const int height = std::min(m_empty->heightForWidth(width), m_empty->fontMetrics().lineSpacing() * 5);
        m_empty->setGeometry((rect().width() - width) / 2, (rect().height() - height) / 2, width, height);
    }

    bool event(QEvent *event) override
    {
        // The label's height follows its text.
        if (event->type() == QEvent::LayoutRequest)
            resizeEvent(nullptr);
        return QWidget::event(event);
    }

private:
    ViewportImageView *m_image;
    ViewportStatusLabel *m_empty;
};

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

void MainWindow::buildMenu()
{
    QMenuBar *bar = menuBar();
    m_appMenu = bar->addMenu(QString());
    m_aboutAction = m_appMenu->addAction(QString());
    m_aboutAction->setMenuRole(QAction::AboutRole);
    m_appMenu->addSeparator();
    m_quitAction = m_appMenu->addAction(QString());
    m_quitAction->setMenuRole(QAction::QuitRole);
    m_quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    m_fileMenu = bar->addMenu(QString());
    m_snapshotAction = m_fileMenu->addAction(QString());
    m_snapshotAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    m_recordAction = m_fileMenu->addAction(QString());
    m_recordAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    m_pauseAction = m_fileMenu->addAction(QString());
    m_pauseAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));

    m_viewMenu = bar->addMenu(QString());
    m_fullScreenAction = m_viewMenu->addAction(QString());
    // The platform's own full-screen key as well as Ctrl+Meta+F.
    QList<QKeySequence> fullScreenKeys{QKeySequence(Qt::CTRL | Qt::META | Qt::Key_F)};
    for (const QKeySequence &key : QKeySequence::keyBindings(QKeySequence::FullScreen))
        if (!fullScreenKeys.contains(key))
            fullScreenKeys.append(key);
    m_fullScreenAction->setShortcuts(fullScreenKeys);
    connect(m_fullScreenAction, &QAction::triggered, this, &MainWindow::toggleFullScreen);
    retranslateMenu();
}

void MainWindow::retranslateMenu()
{
    m_appMenu->setTitle(QStringLiteral("Vantler"));
    m_aboutAction->setText(SL::tr("Об Vantler"));
    m_quitAction->setText(SL::tr("Завершить Vantler"));
    m_fileMenu->setTitle(SL::tr("Файл"));
    m_snapshotAction->setText(SL::tr("Сохранить снимок…"));
    m_recordAction->setText(SL::tr("Начать / остановить запись…"));
    m_pauseAction->setText(SL::tr("Пауза / продолжить запись"));
    m_viewMenu->setTitle(SL::tr("Вид"));
    m_fullScreenAction->setText(SL::tr("Полный экран"));
}

void MainWindow::retranslate()
{
    retranslateMenu();
    m_snapshot->setText(SL::tr("Снимок PNG"));
    m_settings->setText(SL::tr("Настройки"));
    m_folder->setText(SL::tr("Папка"));
    // The language changes only while nothing is recorded.
    m_pause->setText(SL::tr("❚❚  Пауза"));
    m_restart->setText(SL::tr("Перезапустить MPC…"));
    m_restart->setToolTip(SL::tr("Перезапустить приложение MPC и обновить список плагинов"));
    m_strip->retranslate();
}

void MainWindow::setState(const QString &text, const QColor &colour)
{
    m_state->setText(text);
    QPalette palette = m_state->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_state->setPalette(palette);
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

void MainWindow::restoreSize()
{
    const QSize stored = QSettings().value(QLatin1String(sizeKey)).toSize();
    resize(stored.isValid() ? stored.expandedTo(smallestSize) : defaultSize);
    // Centred at every launch; only the size is remembered.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void MainWindow::saveSize()
{
    if (!isFullScreen() && !isMaximized())
        QSettings().setValue(QLatin1String(sizeKey), size());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (onCloseRequest && !onCloseRequest()) {
        event->ignore();
        return;
    }
    saveSize();
    event->accept();
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && onDeactivated)
        onDeactivated();
    QMainWindow::changeEvent(event);
}
