// The transport display: the texts it builds from a readout, when it rebuilds
// them, and what it paints (checked on grabbed pixels, so a drawing fault
// shows up without looking at the window).
#include "ui/MPCDotMatrix.h"
#include "ui/MPCTransportLCD.h"

#include <QAccessible>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

MPCTransportReadout readout(int bar, int beat, std::optional<int> tick)
{
    MPCTransportReadout r;
    r.bar = bar;
    r.beat = beat;
    r.tick = tick;
    return r;
}

// Bar 5, beat 2, tick 480, 6/8 at 97.5, loop on over bars 1-4, 16 bars.
MPCTransportReadout fullReadout()
{
    MPCTransportReadout r = readout(5, 2, 480);
    r.meter = QStringLiteral("6/8");
    r.tempo = 97.5;
    r.loop = true;
    r.loopRange = MPCTransportReadout::BarRange{1, 4};
    r.bars = 16;
    return r;
}

const QString staleTip =
    QStringLiteral("MPC не передаёт актуальные данные секвенсора. Устаревшие показания скрыты.");
const QString normalTip =
    QStringLiteral("Такт.доля.тик. BARS — длина секвенции. Звёздочка — последняя прочитанная длина.");

class TransportLCD : public ::testing::Test
{
protected:
    void expectDashes() const
    {
        EXPECT_EQ(lcd.positionText(), QStringLiteral("---.--.---"));
        EXPECT_EQ(lcd.meterText(), QStringLiteral("—/—  ·  — BPM"));
        EXPECT_EQ(lcd.loopText(), QStringLiteral("LOOP —    —"));
        EXPECT_EQ(lcd.lengthText(), QStringLiteral("BARS —"));
    }

    MPCTransportLCD lcd;
};

// Colour distance in 0-255 steps, the largest over red, green and blue.
int distance(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

QColor rgb(double red, double green, double blue)
{
    return QColor::fromRgbF(float(red), float(green), float(blue));
}

// `top` covered by `over` at `alpha`.
QColor blend(QColor under, QColor over, double alpha)
{
    const auto mix = [alpha](float a, float b) { return double(b) * alpha + double(a) * (1 - alpha); };
    return rgb(mix(under.redF(), over.redF()), mix(under.greenF(), over.greenF()), mix(under.blueF(), over.blueF()));
}

std::string describe(QColor c)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha()).toStdString();
}

} // namespace

TEST_F(TransportLCD, StartsEmptyWithTheModeWordAndTheNormalTooltip)
{
    expectDashes();
    EXPECT_EQ(lcd.modeText(), QStringLiteral("—"));
    EXPECT_EQ(lcd.toolTip(), normalTip);
    EXPECT_EQ(lcd.refreshCount(), 1);
    EXPECT_EQ(lcd.sizeHint(), QSize(324, 84));
    EXPECT_EQ(lcd.minimumWidth(), 224);
    EXPECT_EQ(lcd.maximumWidth(), 366);
}

TEST_F(TransportLCD, PositionIsBarBeatAndTickZeroPadded)
{
    struct Case
    {
        int bar, beat;
        std::optional<int> tick;
        const char *expected;
    };
    const Case cases[] = {
        {12, 3, std::nullopt, "012.03.---"},
        {1, 1, 0, "001.01.000"},
        {1234, 1, 0, "1234.01.000"},
        {9999, 32, 999, "9999.32.999"},
        {7, 12, 5, "007.12.005"},
    };
    for (const Case &c : cases) {
        lcd.updateReadout(readout(c.bar, c.beat, c.tick));
        EXPECT_EQ(lcd.positionText(), QString::fromUtf8(c.expected)) << c.bar << "." << c.beat;
    }
}

TEST_F(TransportLCD, MeterLineWritesTempoWholeOrWithOneDecimal)
{
    struct Case
    {
        std::optional<const char *> meter;
        std::optional<double> tempo;
        const char *expected;
    };
    const Case cases[] = {
        {"6/8", 97.5, "6/8  ·  97.5 BPM"},
        {"4/4", 120.0, "4/4  ·  120 BPM"},
        // An exact tie: printf rounds it to the even digit.
        {"4/4", 120.25, "4/4  ·  120.2 BPM"},
        {"4/4", 120.26, "4/4  ·  120.3 BPM"},
        // Not whole, although one decimal shows it as a whole number.
        {"4/4", 99.96, "4/4  ·  100.0 BPM"},
        {"7/8", std::nullopt, "7/8  ·  — BPM"},
        {std::nullopt, 60.0, "—/—  ·  60 BPM"},
    };
    for (const Case &c : cases) {
        MPCTransportReadout r = readout(1, 1, 0);
        if (c.meter)
            r.meter = QString::fromUtf8(*c.meter);
        r.tempo = c.tempo;
        lcd.updateReadout(r);
        EXPECT_EQ(lcd.meterText(), QString::fromUtf8(c.expected)) << c.expected;
    }
}

TEST_F(TransportLCD, LoopAndLengthLines)
{
    using Range = MPCTransportReadout::BarRange;
    struct Case
    {
        std::optional<bool> loop;
        std::optional<Range> range;
        std::optional<int> bars;
        const char *loopLine;
        const char *lengthLine;
    };
    const Case cases[] = {
        {true, Range{1, 4}, 16, "LOOP ON    1–4", "BARS 16"},
        {false, std::nullopt, 999, "LOOP OFF    —", "BARS 999"},
        {std::nullopt, Range{5, 8}, std::nullopt, "LOOP —    5–8", "BARS —"},
        {true, Range{120, 1200}, 1, "LOOP ON    120–1200", "BARS 1"},
    };
    for (const Case &c : cases) {
        MPCTransportReadout r = readout(1, 1, 0);
        r.loop = c.loop;
        r.loopRange = c.range;
        r.bars = c.bars;
        lcd.updateReadout(r);
        EXPECT_EQ(lcd.loopText(), QString::fromUtf8(c.loopLine));
        EXPECT_EQ(lcd.lengthText(), QString::fromUtf8(c.lengthLine));
    }
}

TEST_F(TransportLCD, HeldHidesTheStoredReadoutUntilDataIsCurrentAgain)
{
    lcd.setTransport(QStringLiteral("PLAY"));
    lcd.updateReadout(fullReadout(), true);
    expectDashes();
    EXPECT_EQ(lcd.modeText(), QStringLiteral("Нет данных"));
    EXPECT_EQ(lcd.toolTip(), staleTip);
    EXPECT_EQ(lcd.displayed(), fullReadout());

    // The mode word changes underneath without showing.
    lcd.setTransport(QStringLiteral("STOP"));
    EXPECT_EQ(lcd.modeText(), QStringLiteral("Нет данных"));

    lcd.updateReadout(fullReadout(), false);
    EXPECT_EQ(lcd.positionText(), QStringLiteral("005.02.480"));
    EXPECT_EQ(lcd.meterText(), QStringLiteral("6/8  ·  97.5 BPM"));
    EXPECT_EQ(lcd.loopText(), QStringLiteral("LOOP ON    1–4"));
    EXPECT_EQ(lcd.lengthText(), QStringLiteral("BARS 16"));
    EXPECT_EQ(lcd.modeText(), QStringLiteral("STOP"));
    EXPECT_EQ(lcd.toolTip(), normalTip);

    // Held with nothing stored also shows the stale state.
    lcd.updateReadout(std::nullopt, true);
    expectDashes();
    EXPECT_EQ(lcd.modeText(), QStringLiteral("Нет данных"));
    EXPECT_EQ(lcd.toolTip(), staleTip);
}

TEST_F(TransportLCD, RefreshesOnlyWhenSomethingChanged)
{
    const int initial = lcd.refreshCount();
    lcd.updateReadout(std::nullopt);
    lcd.setTransport(QStringLiteral("—"));
    EXPECT_EQ(lcd.refreshCount(), initial) << "the empty state again";

    lcd.updateReadout(fullReadout());
    lcd.updateReadout(fullReadout());
    EXPECT_EQ(lcd.refreshCount(), initial + 1) << "two identical readouts";

    lcd.setTransport(QStringLiteral("PLAY"));
    lcd.setTransport(QStringLiteral("PLAY"));
    EXPECT_EQ(lcd.refreshCount(), initial + 2) << "the same mode word twice";

    lcd.updateReadout(fullReadout(), true);
    EXPECT_EQ(lcd.refreshCount(), initial + 3) << "the held flag alone";

    // Held readouts are still compared, so the next current one is not lost.
    MPCTransportReadout later = fullReadout();
    later.loopRange = MPCTransportReadout::BarRange{1, 5};
    lcd.updateReadout(later, true);
    EXPECT_EQ(lcd.refreshCount(), initial + 4) << "one field of a held readout";
    EXPECT_EQ(lcd.displayed(), later);
}

TEST_F(TransportLCD, IsOneStaticTextNamedWithTheWholeReadout)
{
    lcd.setTransport(QStringLiteral("PLAY"));
    MPCTransportReadout r = fullReadout();
    r.tick.reset();
    lcd.updateReadout(r);
    EXPECT_EQ(lcd.accessibleName(),
              QStringLiteral("Такт, доля и тик 005.02.---. 6/8  ·  97.5 BPM. LOOP ON    1–4. BARS 16. PLAY"));

    QAccessibleInterface *element = QAccessible::queryAccessibleInterface(&lcd);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::StaticText);
    EXPECT_EQ(element->childCount(), 0);
    EXPECT_EQ(element->text(QAccessible::Name), lcd.accessibleName());
}

TEST_F(TransportLCD, RowsKeepTheirPlaceFromTheBottomAndSides)
{
    auto *position = lcd.findChild<MPCDotMatrix *>();
    ASSERT_NE(position, nullptr);
    // Laid out once shown, as in the window.
    lcd.show();
    lcd.resize(324, 84);
    EXPECT_EQ(position->geometry(), QRect(15, 12, 231, 34));
    lcd.resize(224, 84);
    EXPECT_EQ(position->geometry(), QRect(15, 12, 131, 34));
    lcd.resize(324, 100);
    EXPECT_EQ(position->geometry(), QRect(15, 28, 231, 34));
}

TEST(DotMatrix, PitchIsTheLargestHalfStepThatFitsUpToTheCap)
{
    struct Case
    {
        QSizeF size;
        int characters;
        double expected;
    };
    const Case cases[] = {
        {{231, 34}, 10, 3.5},  // 3.85 across
        {{231, 34}, 11, 3.5},  // exactly 3.5 across
        {{231, 20}, 10, 2.5},  // 2.86 down
        {{400, 100}, 10, 4.5}, // the cap
        {{100, 34}, 10, 1.5},
        {{5, 34}, 10, 0.0},    // too narrow for any dot
        {{231, 34}, 0, 4.5},   // no characters: only the height counts
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(MPCDotMatrix::pitch(c.size, c.characters), c.expected)
            << c.size.width() << "x" << c.size.height() << ", " << c.characters;
}

namespace {

// The matrix rendered without a background onto a transparent image, so each
// dot's alpha is the dot colour's own: 0.96 lit, 0.11 unlit, 0 for no dot.
QImage grabbed(const QString &value, QSize size)
{
    MPCDotMatrix matrix;
    matrix.resize(size);
    matrix.setValue(value);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    matrix.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The centre pixel of a dot at pitch 3 in a 21-pixel-high matrix (the rows
// fill the height exactly, so each dot covers that pixel whole).
QColor dotAt(const QImage &image, int cell, int row, int column)
{
    return image.pixelColor((6 * cell + column) * 3 + 1, row * 3 + 1);
}

} // namespace

TEST(DotMatrix, DrawsEveryDotOfAGlyphLitOrUnlitTopRowFirst)
{
    // Asymmetric glyphs, so a mirrored or upside-down drawing shows.
    const char *const seven[] = {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."};
    const char *const four[] = {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."};
    const char *const stop[] = {".....", ".....", ".....", ".....", ".....", "..##.", "..##."};
    const QImage image = grabbed(QStringLiteral("74."), QSize(54, 21));
    int cell = 0;
    for (const auto *glyph : {seven, four, stop}) {
        for (int row = 0; row < 7; ++row) {
            for (int column = 0; column < 5; ++column) {
                const QColor dot = dotAt(image, cell, row, column);
                const QColor expected = glyph[row][column] == '#' ? MPCDotMatrix::litColor() : MPCDotMatrix::unlitColor();
                EXPECT_NEAR(dot.alpha(), expected.alpha(), 1)
                    << "cell " << cell << " row " << row << " column " << column << ": " << describe(dot);
            }
        }
        ++cell;
    }
    // The gap column stays clear.
    EXPECT_EQ(image.pixelColor(5 * 3 + 1, 1).alpha(), 0);
}

TEST(DotMatrix, CharactersWithoutAGlyphLeaveAnEmptyCellOfFullWidth)
{
    const QImage image = grabbed(QStringLiteral("8 A8"), QSize(72, 21));
    const auto cellIsEmpty = [&image](int cell) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = cell * 18; x < cell * 18 + 18; ++x) {
                if (image.pixelColor(x, y).alpha() != 0)
                    return false;
            }
        }
        return true;
    };
    EXPECT_FALSE(cellIsEmpty(0));
    EXPECT_TRUE(cellIsEmpty(1));
    EXPECT_TRUE(cellIsEmpty(2));
    // The last 8 is drawn in the fourth cell, not moved up into the gap.
    EXPECT_NEAR(dotAt(image, 3, 0, 1).alpha(), MPCDotMatrix::litColor().alpha(), 1);
    EXPECT_NEAR(dotAt(image, 3, 0, 0).alpha(), MPCDotMatrix::unlitColor().alpha(), 1);

    const QImage empty = grabbed(QString(), QSize(72, 21));
    EXPECT_TRUE(std::all_of(empty.constBits(), empty.constBits() + empty.sizeInBytes(), [](uchar b) { return b == 0; }));
}

TEST(DotMatrix, StartsAtTheLeftAndCentresTheRowsOnWholePixels)
{
    // Pitch 3 in 40 pixels: 21 high, 9.5 spare, 9 of them below the rows.
    const QImage image = grabbed(QStringLiteral("-"), QSize(18, 40));
    const int top = 40 - 9 - 21;
    // The hyphen's middle dot of row 3, and the unlit dot at the top left.
    EXPECT_NEAR(image.pixelColor(2 * 3 + 1, top + 3 * 3 + 1).alpha(), MPCDotMatrix::litColor().alpha(), 1);
    EXPECT_NEAR(image.pixelColor(1, top + 1).alpha(), MPCDotMatrix::unlitColor().alpha(), 1);
    EXPECT_EQ(image.pixelColor(1, top - 1).alpha(), 0);
}

TEST_F(TransportLCD, PaintsADarkFrameAroundALitGreenGlass)
{
    lcd.resize(324, 84);
    const QImage image = lcd.grab().toImage();
    ASSERT_EQ(image.size(), QSize(324, 84));

    // Frame: border and background.
    EXPECT_LE(distance(image.pixelColor(0, 42), rgb(0.32, 0.32, 0.32)), 2) << describe(image.pixelColor(0, 42));
    EXPECT_LE(distance(image.pixelColor(3, 42), rgb(0.038, 0.038, 0.038)), 2) << describe(image.pixelColor(3, 42));
    // The glass border.
    EXPECT_LE(distance(image.pixelColor(6, 42), rgb(0.20, 0.26, 0.14)), 2) << describe(image.pixelColor(6, 42));

    // The glass right of the text, outside the glow: the gradient's stops
    // count from the bottom edge: dark there, the bright band in the upper
    // part, darker again at the top. Pixel centres at 69.5, 35.5 and 5.5 of
    // the glass's 72 rows, counted from the bottom.
    const auto along = [](double t, double a, double b) { return a + (b - a) * t; };
    const double nearTop = (69.5 / 72 - 0.72) / (1 - 0.72);
    const double middle = (35.5 / 72 - 0.13) / (0.72 - 0.13);
    const double nearBottom = 5.5 / 72 / 0.13;
    const QColor expected[] = {
        rgb(along(nearTop, 0.72, 0.49), along(nearTop, 0.75, 0.54), along(nearTop, 0.52, 0.34)),
        rgb(along(middle, 0.65, 0.72), along(middle, 0.69, 0.75), along(middle, 0.46, 0.52)),
        rgb(along(nearBottom, 0.43, 0.65), along(nearBottom, 0.48, 0.69), along(nearBottom, 0.30, 0.46)),
    };
    const int rows[] = {8, 42, 72};
    for (int i = 0; i < 3; ++i) {
        const QColor seen = image.pixelColor(313, rows[i]);
        EXPECT_LE(distance(seen, expected[i]), 3) << "row " << rows[i] << ": " << describe(seen);
    }

    // The glow brightens the upper left over the same gradient row.
    EXPECT_GT(image.pixelColor(90, 9).red(), image.pixelColor(313, 9).red() + 5);
}

TEST_F(TransportLCD, PaintsLitAndUnlitDotsOverTheGlass)
{
    lcd.resize(324, 84);
    lcd.updateReadout(readout(1, 1, 0));
    const QImage image = lcd.grab().toImage();

    // "001.01.000" in the 231 × 34 matrix at (15, 12): pitch 3.5, dots 3.01
    // wide, rows from 17.5 down. The first 0's top row is .###.
    const double d = 3.5, side = 0.86 * d;
    const auto centre = [&](int dotColumn, int row) {
        return QPoint(int(15 + dotColumn * d + side / 2), int(12 + 5.5 + row * d + (d - side) + side / 2));
    };
    const QColor ink = MPCDotMatrix::litColor();
    struct Dot
    {
        int cell, row, column;
        double alpha;
    };
    const Dot dots[] = {
        {0, 0, 2, 0.96}, // 0: .###.
        {0, 0, 0, 0.11},
        {2, 1, 1, 0.96}, // 1: .##.. in its second row
        {2, 1, 3, 0.11},
        {3, 6, 2, 0.96}, // .: ..##. in the bottom two rows
        {3, 4, 2, 0.11},
    };
    for (const Dot &dot : dots) {
        // The glass beside it, in the gap column of the same row.
        const QColor glass = image.pixelColor(centre(6 * dot.cell + 5, dot.row));
        const QColor seen = image.pixelColor(centre(6 * dot.cell + dot.column, dot.row));
        EXPECT_LE(distance(seen, blend(glass, ink, dot.alpha)), 3)
            << "cell " << dot.cell << " row " << dot.row << " column " << dot.column << ": " << describe(seen)
            << " over " << describe(glass);
    }
}
