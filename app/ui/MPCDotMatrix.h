#pragma once

#include <QColor>
#include <QHash>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <array>

// The transport display's position, drawn as 5 × 7 dot glyphs the way the
// instrument's own LCD shows it: digits, full stops and hyphens, every dot of a
// glyph drawn, unlit ones faintly. Text starts at the left edge; characters
// without a glyph leave an empty cell of the same width.
class MPCDotMatrix : public QWidget
{
    Q_OBJECT

public:
    // Seven rows, top first; bit 4 (16) is the leftmost of five columns.
    using Glyph = std::array<quint8, 7>;

    static constexpr int columns = 5;
    static constexpr int rows = 7;
    // Glyph columns plus the gap column.
    static constexpr int cellColumns = columns + 1;
    static constexpr double maximumPitch = 4.5;
    // Side of a dot as a share of the pitch.
    static constexpr double dotShare = 0.86;

    explicit MPCDotMatrix(QWidget *parent = nullptr);

    QString value() const { return m_value; }
    // Schedules a redraw whatever the text.
    void setValue(const QString &value);

    // Distance between dot centres for `characters` cells in `size`: the
    // largest multiple of 0.5 that fits both ways, at most `maximumPitch`.
    static double pitch(QSizeF size, int characters);
    // Top of the glyph rows in widget coordinates: the rows are centred
    // vertically on whole pixels, measured from the bottom edge.
    static double top(double height, double pitch);

    static const QHash<char32_t, Glyph> &glyphs();
    static QColor litColor();
    static QColor unlitColor();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_value = QStringLiteral("---.--.---");
};
