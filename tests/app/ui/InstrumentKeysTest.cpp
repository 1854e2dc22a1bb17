// Which key presses belong to the instrument: with the main window active,
// unless something that types or navigates has the keyboard.
#include "ui/InstrumentKeys.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

TEST(InstrumentKeys, RoutesOnlyWhileNothingElseTakesTheKeyboard)
{
    QMainWindow window;
    auto *content = new QWidget;
    window.setCentralWidget(content);
    auto *layout = new QVBoxLayout(content);
    auto *button = new QPushButton(QStringLiteral("Снимок PNG"));
    auto *label = new QLabel(QStringLiteral("MPC"));
    auto *field = new QLineEdit;
    auto *text = new QTextEdit;
    auto *spin = new QSpinBox;
    auto *combo = new QComboBox;
    auto *list = new QListWidget;
    // A panel that says it uses the keys itself while it is shown, as the device list does.
    auto *panel = new QWidget;
    panel->setProperty("takesKeyboard", true);
    auto *inPanel = new QPushButton(QStringLiteral("Другой MPC…"), panel);
    for (QWidget *widget : {static_cast<QWidget *>(button), static_cast<QWidget *>(label),
                            static_cast<QWidget *>(field), static_cast<QWidget *>(text), static_cast<QWidget *>(spin),
                            static_cast<QWidget *>(combo), static_cast<QWidget *>(list), panel})
        layout->addWidget(widget);
    window.show();
    QWidget dialog;

    struct Case
    {
        const char *what;
        const QWidget *active;
        const QWidget *focus;
        bool modal;
        bool routed;
    };
    const Case shown[] = {
        {"nothing has the focus", &window, nullptr, false, true},
        {"the window itself", &window, &window, false, true},
        {"a button used last", &window, button, false, true},
        {"a label", &window, label, false, true},
        {"a text field", &window, field, false, false},
        {"a text area", &window, text->viewport(), false, false},
        {"a spin box", &window, spin, false, false},
        {"a pop-up list", &window, combo, false, false},
        {"a list", &window, list->viewport(), false, false},
        {"the menu bar", &window, window.menuBar(), false, false},
        {"inside the open device list", &window, inPanel, false, false},
        {"a dialog is open", &window, button, true, false},
        {"another window is active", &dialog, nullptr, false, false},
        {"no window is active", nullptr, nullptr, false, false},
        {"the focus is in another window", &window, &dialog, false, false},
    };
    for (const Case &c : shown)
        EXPECT_EQ(InstrumentKeys::routed(&window, c.active, c.focus, c.modal), c.routed) << c.what;

    // The device list closed: what was in it no longer holds the keys.
    panel->hide();
    EXPECT_TRUE(InstrumentKeys::routed(&window, &window, inPanel, false));
}

} // namespace
