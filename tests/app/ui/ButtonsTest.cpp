// The hand-drawn buttons, the window background and the status label, checked
// on the pixels they render. Set VANTLER_TEST_GRABS to a folder to keep the
// grabs of the buttons for looking at them.
#include "ui/GraphiteView.h"
#include "ui/HardwareButton.h"
#include "ui/MPCRemoteButton.h"
#include "ui/ViewportStatusLabel.h"
#include "ui/WindowColors.h"
#include "ui/WindowFonts.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace {

const QColor red = QColor::fromRgbF(1.0f, 0.24f, 0.29f);
const QColor green = QColor::fromRgbF(0.46f, 1.0f, 0.29f);
const QColor white = QColor::fromRgbF(0.98f, 0.98f, 0.98f);

QImage grabbed(QWidget &widget, const char *name = nullptr)
{
    QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QString folder = qEnvironmentVariable("VANTLER_TEST_GRABS");
    if (name && !folder.isEmpty())
        image.save(QDir(folder).filePath(QStringLiteral("buttons-%1.png").arg(QLatin1String(name))));
    return image;
}

// Largest difference of the colour channels.
double difference(const QColor &a, const QColor &b)
{
    return std::max({std::abs(a.redF() - b.redF()), std::abs(a.greenF() - b.greenF()),
                     std::abs(a.blueF() - b.blueF())});
}

// `top` painted over the opaque `bottom`.
QColor over(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// How far the pixel leans to the lamp's strongest channel against its weakest.
double tint(const QColor &pixel, const QColor &lamp)
{
    const double channels[] = {pixel.redF(), pixel.greenF(), pixel.blueF()};
    const double lampChannels[] = {lamp.redF(), lamp.greenF(), lamp.blueF()};
    const auto strongest = std::max_element(std::begin(lampChannels), std::end(lampChannels)) - lampChannels;
    const auto weakest = std::min_element(std::begin(lampChannels), std::end(lampChannels)) - lampChannels;
    return channels[strongest] - channels[weakest];
}

// The bounding box of the pixels that satisfy the test; null when none do.
QRect inkBox(const QImage &image, const std::function<bool(const QColor &)> &isInk, const QRect &area = {})
{
    const QRect within = area.isNull() ? image.rect() : area;
    QRect box;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (isInk(image.pixelColor(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

// The pixel of the area closest to the colour.
double closest(const QImage &image, const QColor &colour, const QRect &area)
{
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::min(best, difference(image.pixelColor(x, y), colour));
    return best;
}

struct RemoteKey
{
    const char *name;
    QString title;
    QString glyph;
    QString small;
    QColor lamp;
    double width;
    bool enabled;
    bool lit;
};

// A strip key as the strip sets it up, sized to its intrinsic size.
std::unique_ptr<MPCRemoteButton> makeKey(const RemoteKey &key)
{
    auto button = std::make_unique<MPCRemoteButton>(key.title);
    button->setKeyGlyph(key.glyph);
    button->setSmallLabel(key.small);
    button->setLampColor(key.lamp);
    button->setSlotWidth(key.width);
    button->setEnabled(key.enabled);
    button->setLampOn(key.lit);
    button->resize(button->sizeHint());
    return button;
}

const RemoteKey play{"play-lit", "PLAY", QStringLiteral("▶"), "PLAY", green, 76, true, true};
const RemoteKey stop{"stop-unlit", "STOP", QStringLiteral("■"), "STOP", white, 76, true, false};
const RemoteKey rec{"rec-disabled", "REC", QStringLiteral("●"), "REC", red, 76, false, true};
const RemoteKey tapTempo{"tap-tempo", "TAP TEMPO", {}, {}, red, 78, true, false};

// Where the main caption sits: below the small label, clear of the rims.
const QRect captionArea(6, 12, 64, 19);

bool waitFor(const std::function<bool()> &condition, int milliseconds = 2000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds)
        QTest::qWait(10);
    return condition();
}

class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// --- HardwareButton ----------------------------------------------------------

TEST(HardwareButtonTest, SizeHintFitsTheTitleWithAMinimumWidth)
{
    const QFontMetricsF metrics(WindowFonts::system(13, QFont::DemiBold));
    for (const QString &title : {QStringLiteral("Папка"), QStringLiteral(""), QStringLiteral("Перезапустить MPC…"),
                                QStringLiteral("Выбрать очень длинное имя инструмента  ▾")}) {
        SCOPED_TRACE(title.toStdString());
        HardwareButton button(title);
        const QSize hint = button.sizeHint();
        const double wanted = metrics.horizontalAdvance(title) + 30;
        EXPECT_EQ(hint.height(), 34);
        EXPECT_GE(hint.width(), 92);
        EXPECT_GE(hint.width(), wanted);
        if (wanted > 92) {
            EXPECT_LT(hint.width(), wanted + 1);
        } else {
            EXPECT_EQ(hint.width(), 92);
        }
        EXPECT_EQ(button.minimumHeight(), 34);
        EXPECT_EQ(button.maximumHeight(), 34);
    }
}

TEST(HardwareButtonTest, BodyGradientTurnsOverWhilePressed)
{
    struct Case
    {
        bool pressed;
        double top;
        double bottom;
    };
    for (const Case &c : {Case{false, 0.24, 0.14}, Case{true, 0.13, 0.18}}) {
        SCOPED_TRACE(c.pressed ? "pressed" : "released");
        HardwareButton button(QStringLiteral("OK"));
        button.resize(100, 34);
        button.setDown(c.pressed);
        const QImage image = grabbed(button);
        // Left of the title, just inside the rim at the top and the bottom.
        const double step = (c.bottom - c.top) / 32;
        EXPECT_NEAR(image.pixelColor(10, 2).redF(), c.top + 1.5 * step, 0.01);
        EXPECT_NEAR(image.pixelColor(10, 31).redF(), c.bottom - 1.5 * step, 0.01);
    }
}

TEST(HardwareButtonTest, AccentWarmsRimAndTitle)
{
    const QColor warmTitle = QColor::fromRgbF(1.0f, 0.67f, 0.51f);
    const QColor warmRim = QColor::fromRgbF(0.7f, 0.32f, 0.24f);
    struct Case
    {
        bool accent;
        bool enabled;
        QColor title;
        QColor rim;
    };
    const Case cases[] = {{true, true, warmTitle, warmRim},
                          {false, true, WindowColors::pale(), WindowColors::white(0.36)},
                          {true, false, WindowColors::withAlpha(WindowColors::muted(), 0.5), warmRim}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "accent " << c.accent << " enabled " << c.enabled);
        HardwareButton button(QStringLiteral("●  Запись MP4"));
        button.setAccent(c.accent);
        button.setEnabled(c.enabled);
        button.resize(button.sizeHint());
        const QImage image = grabbed(button, c.accent && c.enabled ? "record-accent" : nullptr);

        // The rim is a line of width 1 on the body's edge: half of the
        // pixel just inside it, over the body's top.
        const QColor rimPixel = image.pixelColor(image.width() / 2, 1);
        EXPECT_LT(difference(rimPixel, over(WindowColors::withAlpha(c.rim, 0.5), WindowColors::white(0.2385))), 0.03)
            << rimPixel.name().toStdString();

        // Solid parts of the title strokes carry its colour, blended over the body.
        const QRect titleArea(15, 8, image.width() - 30, 18);
        const QColor bodyMiddle = image.pixelColor(6, 17);
        EXPECT_LT(closest(image, over(c.title, bodyMiddle), titleArea), 0.04);
        if (!c.enabled) {
            EXPECT_GT(closest(image, warmTitle, titleArea), 0.3) << "a disabled button shows no warm title";
        }
    }
}

// --- MPCRemoteButton ---------------------------------------------------------

TEST(MPCRemoteButtonTest, SizeHintIsTheSlotWidth)
{
    for (const double width : {72.0, 48.0, 76.0, 78.0}) {
        MPCRemoteButton button(QStringLiteral("A very long title that would not fit"));
        if (width != 72.0)
            button.setSlotWidth(width);
        EXPECT_EQ(button.sizeHint(), QSize(int(width), 34));
    }
    EXPECT_EQ(MPCRemoteButton().slotWidth(), 72.0);
    EXPECT_EQ(MPCRemoteButton().lampColor(), QColor::fromRgbF(0.94f, 0.94f, 0.94f));
    EXPECT_FALSE(MPCRemoteButton().lampOn());
}

TEST(MPCRemoteButtonTest, LitKeyDrawsCaptionRimAndGlowInTheLampColour)
{
    const auto lit = makeKey(play);
    RemoteKey darkPlay = play;
    darkPlay.lit = false;
    const auto dark = makeKey(darkPlay);
    EXPECT_EQ(lit->captionColor(), green);
    const QImage litImage = grabbed(*lit, play.name);
    const QImage darkImage = grabbed(*dark);

    // The inside of the glyph is the lamp colour itself.
    EXPECT_LT(closest(litImage, green, captionArea), 0.02);

    // The face rim, 0.8 wide on the face's edge 2 in from the bounds, leans
    // to the lamp colour only when lit.
    const QColor litRim = litImage.pixelColor(2, 17), darkRim = darkImage.pixelColor(2, 17);
    EXPECT_GT(tint(litRim, green), 0.06) << litRim.name().toStdString();
    EXPECT_LT(std::abs(darkRim.greenF() - darkRim.redF()), 0.02) << darkRim.name().toStdString();

    // The glow: a few pixels left of the glyph the face is tinted green when
    // lit; unlit it is the plain grey face.
    const QRect glyph = inkBox(darkImage, [](const QColor &c) { return c.greenF() - c.redF() > 0.15; }, captionArea);
    ASSERT_FALSE(glyph.isNull());
    EXPECT_NEAR(glyph.center().x(), 38, 1.5);
    const QPoint beside(glyph.left() - 4, glyph.center().y());
    EXPECT_GT(tint(litImage.pixelColor(beside), green), 0.08) << litImage.pixelColor(beside).name().toStdString();
    EXPECT_LT(tint(darkImage.pixelColor(beside), green), 0.01);
    // It fades with distance, and has faded out at the key's edge.
    const QPoint further(glyph.left() - 10, glyph.center().y());
    EXPECT_LT(tint(litImage.pixelColor(further), green), tint(litImage.pixelColor(beside), green));
    EXPECT_LT(tint(litImage.pixelColor(5, glyph.center().y()), green), 0.02);
}

TEST(MPCRemoteButtonTest, UnlitKeyDrawsCaptionAtSixtyPercent)
{
    const auto dark = makeKey(stop);
    RemoteKey litStop = stop;
    litStop.lit = true;
    const auto lit = makeKey(litStop);
    EXPECT_EQ(dark->captionColor(), WindowColors::withAlpha(white, 0.6));
    const QImage darkImage = grabbed(*dark, stop.name);
    const QImage litImage = grabbed(*lit);

    // The square's middle is fully covered: the caption colour over the face.
    const QRect square = inkBox(darkImage, [](const QColor &c) { return c.redF() > 0.4; }, captionArea);
    ASSERT_FALSE(square.isNull());
    const QPoint middle = square.center();
    const QColor face = darkImage.pixelColor(8, middle.y());
    EXPECT_LT(difference(darkImage.pixelColor(middle), over(dark->captionColor(), face)), 0.02);
    EXPECT_LT(difference(litImage.pixelColor(middle), white), 0.02);
}

TEST(MPCRemoteButtonTest, DisabledKeyNeverGlowsAndShowsMutedCaptions)
{
    const auto lampOn = makeKey(rec);
    RemoteKey recOff = rec;
    recOff.lit = false;
    const auto lampOff = makeKey(recOff);
    EXPECT_EQ(lampOn->captionColor(), WindowColors::withAlpha(WindowColors::muted(), 0.3));
    const QImage image = grabbed(*lampOn, rec.name);

    EXPECT_EQ(image, grabbed(*lampOff)) << "the lamp shows nothing while disabled";
    EXPECT_TRUE(inkBox(image, [](const QColor &c) { return c.redF() - c.greenF() > 0.03; }).isNull())
        << "no red anywhere";
    // The dot is drawn at 30 % muted over the face; nothing in it is brighter.
    const QColor face = image.pixelColor(8, 19);
    const QColor dot = over(lampOn->captionColor(), face);
    EXPECT_LT(closest(image, dot, captionArea), 0.02);
    for (int x = captionArea.left(); x <= captionArea.right(); ++x)
        EXPECT_LE(image.pixelColor(x, 19).blueF(), dot.blueF() + 0.01) << x;
}

TEST(MPCRemoteButtonTest, CaptionCentreDependsOnTheSmallLabel)
{
    struct Case
    {
        RemoteKey key;
        double centreY;
    };
    for (const Case &c : {Case{tapTempo, 17}, Case{{"menu", "MENU", {}, "BROWSE", red, 72, true, false}, 19},
                          Case{{"locate", "LOCATE", {}, {}, red, 76, true, false}, 17}}) {
        SCOPED_TRACE(c.key.title.toStdString());
        const auto key = makeKey(c.key);
        const QImage image = grabbed(*key, c.key.name == tapTempo.name ? tapTempo.name : nullptr);
        // The small label is grey and the title red: only the title counts.
        const QRect title = inkBox(image, [](const QColor &colour) { return colour.redF() - colour.greenF() > 0.12; });
        ASSERT_FALSE(title.isNull());
        EXPECT_NEAR((title.top() + title.bottom() + 1) / 2.0, c.centreY, 1.0) << title.top() << ".." << title.bottom();
        EXPECT_NEAR((title.left() + title.right() + 1) / 2.0, key->width() / 2.0, 1.0);
    }
}

TEST(MPCRemoteButtonTest, SmallLabelSitsAtTheTopInMuted)
{
    const auto key = makeKey(play);
    const QImage image = grabbed(*key);
    const QColor muted = WindowColors::muted();
    // Muted ink that is not the green caption nor its glow.
    const QRect label = inkBox(image, [&](const QColor &c) { return difference(c, muted) < 0.06; });
    ASSERT_FALSE(label.isNull());
    // Hinting grows the small capitals to whole pixels above the baseline,
    // which lifts their ink a little above the line's centre.
    EXPECT_NEAR((label.top() + label.bottom() + 1) / 2.0, 7.6, 1.25);
    EXPECT_NEAR((label.left() + label.right() + 1) / 2.0, 38, 1.0);
}

TEST(MPCRemoteButtonTest, RepaintsOnlyWhenTheLampChanges)
{
    MPCRemoteButton button(QStringLiteral("STOP"));
    button.resize(button.sizeHint());
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    PaintCounter counter;
    button.installEventFilter(&counter);
    // Let the first paints pass.
    for (int before = -1; before != counter.paints;) {
        before = counter.paints;
        QTest::qWait(50);
    }

    counter.paints = 0;
    button.setLampOn(false);
    QTest::qWait(100);
    EXPECT_EQ(counter.paints, 0) << "the same value";

    button.setLampOn(true);
    EXPECT_TRUE(waitFor([&] { return counter.paints > 0; }));
    EXPECT_TRUE(button.lampOn());

    counter.paints = 0;
    button.setLampOn(true);
    QTest::qWait(100);
    EXPECT_EQ(counter.paints, 0) << "lit again";
}

// --- GraphiteView ------------------------------------------------------------

TEST(GraphiteViewTest, DarkAtTheTopLightAtTheBottomWithFaintLines)
{
    GraphiteView view;
    view.resize(120, 300);
    const QImage image = grabbed(view);
    const int h = image.height();
    EXPECT_NEAR(image.pixelColor(60, 0).redF(), 0.07, 0.006);
    EXPECT_NEAR(image.pixelColor(60, h - 1).redF(), 0.15, 0.006);
    // The hairlines are barely there: every row stays within two levels of
    // the plain gradient, and the grey stays neutral.
    for (int y = 0; y < h; ++y) {
        const double gradient = 0.07 + 0.08 * (y + 0.5) / h;
        const QColor pixel = image.pixelColor(60, y);
        EXPECT_NEAR(pixel.redF(), gradient, 2.5 / 255) << y;
        EXPECT_EQ(pixel.red(), pixel.blue()) << y;
        EXPECT_EQ(pixel, image.pixelColor(3, y)) << "rows are uniform, " << y;
    }
}

// --- ViewportStatusLabel -----------------------------------------------------

TEST(ViewportStatusLabelTest, AsksForNoWidth)
{
    const QString longText = QStringLiteral("Соединение закрыто: ") + QString(300, u'ж');
    ViewportStatusLabel label(longText);
    QLabel plain(longText);
    EXPECT_EQ(label.sizeHint(), QSize(0, plain.sizeHint().height()));
    EXPECT_EQ(label.minimumSizeHint(), QSize(0, plain.minimumSizeHint().height()));
    EXPECT_GT(label.sizeHint().height(), 0);
}

TEST(ViewportStatusLabelTest, ElidesInTheMiddleWhenDrawn)
{
    const QString longText = QStringLiteral("Начало сообщения ") + QString(200, u'ш') + QStringLiteral(" конец");
    ViewportStatusLabel label(longText);
    label.setElideMode(Qt::ElideMiddle);
    label.resize(300, 20);
    EXPECT_EQ(label.text(), longText);

    // Drawn exactly like a plain label holding the middle-elided text, and
    // unlike one holding the whole text (cut at the right).
    const QString elided = label.fontMetrics().elidedText(longText, Qt::ElideMiddle, 300);
    ASSERT_TRUE(elided.startsWith(QStringLiteral("Начало")));
    ASSERT_TRUE(elided.endsWith(QStringLiteral("конец")));
    QLabel expected(elided);
    expected.resize(300, 20);
    QLabel whole(longText);
    whole.resize(300, 20);
    const QImage image = grabbed(label);
    EXPECT_EQ(image, grabbed(expected));
    EXPECT_NE(image, grabbed(whole));

    // Without the mode it is a plain label.
    label.setElideMode(Qt::ElideNone);
    EXPECT_EQ(grabbed(label), grabbed(whole));
}
