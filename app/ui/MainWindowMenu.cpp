// The window's menu bar: its commands, their shortcuts and their titles.
#include "MainWindow.h"

#include "InstrumentMenu.h"
#include "core/SL.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMenuBar>
#include <QSettings>

void MainWindow::buildMenu()
{
    QMenuBar *bar = menuBar();
    m_appMenu = bar->addMenu(QString());
    m_aboutAction = m_appMenu->addAction(QString());
    m_aboutAction->setMenuRole(QAction::AboutRole);
    m_appMenu->addSeparator();
    m_autoReconnectAction = m_appMenu->addAction(QString());
    m_autoReconnectAction->setCheckable(true);
    connect(m_autoReconnectAction, &QAction::triggered, this, &MainWindow::autoReconnectToggled);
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
    connect(m_aboutAction, &QAction::triggered, this, &MainWindow::aboutRequested);
    connect(m_quitAction, &QAction::triggered, this, &MainWindow::quitRequested);
    connect(m_snapshotAction, &QAction::triggered, this, &MainWindow::snapshotRequested);
    connect(m_recordAction, &QAction::triggered, this, &MainWindow::recordRequested);
    connect(m_pauseAction, &QAction::triggered, this, &MainWindow::pauseRequested);

    m_viewMenu = bar->addMenu(QString());
    m_fullScreenAction = m_viewMenu->addAction(QString());
    // The platform's own full-screen key as well as Ctrl+Meta+F.
    QList<QKeySequence> fullScreenKeys{QKeySequence(Qt::CTRL | Qt::META | Qt::Key_F)};
    for (const QKeySequence &key : QKeySequence::keyBindings(QKeySequence::FullScreen))
        if (!fullScreenKeys.contains(key))
            fullScreenKeys.append(key);
    m_fullScreenAction->setShortcuts(fullScreenKeys);
    connect(m_fullScreenAction, &QAction::triggered, this, &MainWindow::toggleFullScreen);
    m_viewMenu->addSeparator();
    auto *scale = new QActionGroup(this);
    m_actualSizeAction = m_viewMenu->addAction(QString());
    m_actualSizeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    m_fitAction = m_viewMenu->addAction(QString());
    m_fitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_9));
    for (QAction *action : {m_actualSizeAction, m_fitAction}) {
        action->setCheckable(true);
        scale->addAction(action);
    }
    m_fitAction->setChecked(true);
    connect(m_actualSizeAction, &QAction::triggered, this, &MainWindow::showActualSize);
    connect(m_fitAction, &QAction::triggered, this, &MainWindow::fitPicture);
    m_viewMenu->addSeparator();
    m_alwaysOnTopAction = m_viewMenu->addAction(QString());
    m_alwaysOnTopAction->setCheckable(true);
    m_alwaysOnTopAction->setChecked(QSettings().value(QLatin1String(MainWindow::alwaysOnTopKey), false).toBool());
    connect(m_alwaysOnTopAction, &QAction::toggled, this, &MainWindow::setAlwaysOnTop);
    retranslateMenu();
}

void MainWindow::retranslateMenu()
{
    m_appMenu->setTitle(QStringLiteral("Vantler"));
    m_aboutAction->setText(SL::tr("Об Vantler"));
    m_quitAction->setText(SL::tr("Завершить Vantler"));
    m_autoReconnectAction->setText(SL::tr("Переподключаться автоматически"));
    m_fileMenu->setTitle(SL::tr("Файл"));
    m_snapshotAction->setText(SL::tr("Сохранить снимок…"));
    m_recordAction->setText(SL::tr("Начать / остановить запись…"));
    m_pauseAction->setText(SL::tr("Пауза / продолжить запись"));
    m_viewMenu->setTitle(SL::tr("Вид"));
    m_fullScreenAction->setText(SL::tr("Полный экран"));
    m_actualSizeAction->setText(SL::tr("Исходный размер"));
    m_fitAction->setText(SL::tr("По размеру окна"));
    m_alwaysOnTopAction->setText(SL::tr("Поверх всех окон"));
    if (m_instrument)
        m_instrument->retranslate();
}
