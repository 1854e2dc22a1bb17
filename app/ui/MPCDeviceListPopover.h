#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// One entry of the instrument list: a saved instrument or one found on the
// network.
struct MPCDeviceListRow
{
    QString name;
    QString detail;
    QString symbol; // see SymbolIcons
    QColor colour;
    QString id; // the record's UUID in upper case, or the found service's identifier
    bool saved = false;

    bool operator==(const MPCDeviceListRow &) const = default;
};

// What the list shows, top to bottom.
struct MPCDeviceListContent
{
    QString status;
    QList<MPCDeviceListRow> saved;  // under "Мои MPC" when not empty
    QList<MPCDeviceListRow> found;  // under "Другие MPC", or the placeholder
    bool busy = false;              // rows and information buttons disabled

    bool operator==(const MPCDeviceListContent &) const = default;
};

// The popup under the devices button: title and rescan button, a status
// line, the scrolling list of instruments and "Другой MPC…". It is drawn
// inside the window, over its content, follows its button when the window
// is resized, and closes when the user clicks elsewhere, presses Escape or
// turns to another window. A press on its own button leaves it to the
// button, which toggles it. Layout and look only.
class MPCDeviceListPopover : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize popoverSize{410, 430};

    explicit MPCDeviceListPopover(QWidget *parent = nullptr);

    // A row was chosen: "saved:" or "found:" followed by the row's id.
    std::function<void(const QString &)> onChoose;
    // A saved row's information button: the record's id.
    std::function<void(const QString &)> onInfo;
    std::function<void()> onAdd;
    std::function<void()> onRescan;

    void setContent(const MPCDeviceListContent &content);
    const MPCDeviceListContent &content() const { return m_content; }
    // Title and rescan tool tip in the current interface language.
    void retranslate();
    void showBelow(QWidget *anchor);

    // Colours of the list's symbols and secondary texts.
    static QColor systemGreen();
    static QColor systemOrange();
    static QColor secondaryLabel();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuild();
    void placeBelowAnchor();
    QWidget *row(const MPCDeviceListRow &row);
    QLabel *heading(const QString &text);

    MPCDeviceListContent m_content;
    QLabel *m_title = nullptr;
    QToolButton *m_rescan = nullptr;
    QLabel *m_status = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QPushButton *m_add = nullptr;
    QPointer<QWidget> m_anchor;
};
