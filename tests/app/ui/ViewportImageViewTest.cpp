// The viewport on Qt's offscreen platform (and, for the wheel, under X11):
// constructed mouse, wheel and key events with explicit timestamps, and the
// callbacks recorded.
#include "WindowPartsByName.h"

#include "ui/MainWindow.h"
#include "ui/ViewportImageView.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

struct Touch
{
    TouchPhase phase;
    int x, y;
    bool operator==(const Touch &) const = default;
};

struct Swipe
{
    int x, y, distance;
    bool operator==(const Swipe &) const = default;
};

void PrintTo(const Touch &touch, std::ostream *out)
{
    *out << "touch " << int(touch.phase.rawValue()) << " at " << touch.x << "," << touch.y;
}

void PrintTo(const Swipe &swipe, std::ostream *out)
{
    *out << "swipe " << swipe.distance << " at " << swipe.x << "," << swipe.y;
}

QImage screen(QColor fill = Qt::darkGray)
{
    QImage image(1280, 800, QImage::Format_RGB32);
    image.fill(fill);
    return image;
}

// A screen showing the red marker of the field the data wheel edits.
QImage screenWithMarker(QRgb marker = qRgb(200, 20, 30))
{
    QImage image = screen();
    for (int y : {12, 40, 72})
        image.setPixel(530, y, marker);
    return image;
}

class Viewport : public testing::Test
{
protected:
    void SetUp() override
    {
        view.resize(640, 400);
        view.setImage(screen());
        connectAll();
    }

    void connectAll()
    {
        view.onTouch = [this](TouchPhase phase, int x, int y) { touches.push_back({phase, x, y}); };
        view.onScroll = [this](int x, int y, int distance) { swipes.push_back({x, y, distance}); };
        view.onDial = [this](int steps) { dials.push_back(steps); };
    }

    bool sendMouse(QEvent::Type type, QPointF point, Qt::MouseButton button = Qt::LeftButton)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, point, view.mapToGlobal(point), button, held, Qt::NoModifier);
        event.setTimestamp(++mouseClock);
        QApplication::sendEvent(&view, &event);
        return event.isAccepted();
    }
    void press(QPointF point) { sendMouse(QEvent::MouseButtonPress, point); }
    void drag(QPointF point) { sendMouse(QEvent::MouseMove, point, Qt::NoButton); }
    void release(QPointF point) { sendMouse(QEvent::MouseButtonRelease, point); }
    void hover(QPointF point) { sendMouse(QEvent::MouseMove, point, Qt::NoButton); }

    // A wheel event at a time in milliseconds as the platform hands it over;
    // precise when pixelDelta is set.
    void deliver(quint64 ms, QPoint pixelDelta, QPoint angleDelta, QPointF at, Qt::KeyboardModifiers modifiers,
                 Qt::ScrollPhase phase = Qt::NoScrollPhase)
    {
        QWheelEvent event(at, view.mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton, modifiers, phase, false);
        event.setTimestamp(ms);
        QApplication::sendEvent(&view, &event);
    }
    // The user's wheel: under X11, Qt turns it sideways while Alt is held.
    void wheel(quint64 ms, QPoint pixelDelta, QPoint angleDelta = {}, QPointF at = {320, 200},
               Qt::KeyboardModifiers modifiers = Qt::NoModifier, Qt::ScrollPhase phase = Qt::NoScrollPhase)
    {
        if (modifiers & Qt::AltModifier && QGuiApplication::platformName() == QLatin1String("xcb")) {
            pixelDelta = pixelDelta.transposed();
            angleDelta = angleDelta.transposed();
        }
        deliver(ms, pixelDelta, angleDelta, at, modifiers, phase);
    }
    void precise(quint64 ms, int dy, QPointF at = {320, 200}, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        wheel(ms, {0, dy}, {0, dy * 3}, at, modifiers);
    }
    void lines(quint64 ms, double count, QPointF at = {320, 200}, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        wheel(ms, {}, {0, int(count * 120)}, at, modifiers);
    }

    bool key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, code, modifiers);
        event.setTimestamp(++mouseClock);
        QApplication::sendEvent(&view, &event);
        return event.isAccepted();
    }

    bool silent() const { return touches.empty() && swipes.empty() && dials.empty(); }

    ViewportImageView view;
    std::vector<Touch> touches;
    std::vector<Swipe> swipes;
    std::vector<int> dials;
    quint64 mouseClock = 0;
};

// Pictures -----------------------------------------------------------------

TEST(ViewportPicture, KeepsOpaqueAndPremultipliedPicturesAsGiven)
{
    ViewportImageView view;
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        QImage image(64, 40, format);
        image.fill(Qt::red);
        view.setImage(image);
        EXPECT_EQ(view.image().cacheKey(), image.cacheKey()) << format;
        EXPECT_EQ(view.image().constBits(), image.constBits()) << format;
    }
}

TEST(ViewportPicture, ConvertsOtherFormatsOnceToThirtyTwoBits)
{
    struct Case
    {
        QImage::Format given, kept;
    };
    const Case cases[] = {
        {QImage::Format_RGB888, QImage::Format_RGB32},
        {QImage::Format_Grayscale8, QImage::Format_RGB32},
        {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied},
        {QImage::Format_RGBA8888, QImage::Format_ARGB32_Premultiplied},
    };
    ViewportImageView view;
    for (const Case &c : cases) {
        QImage image(64, 40, c.given);
        image.fill(QColor(200, 10, 20));
        view.setImage(image);
        EXPECT_EQ(view.image().format(), c.kept) << c.given;
        EXPECT_EQ(view.image().size(), image.size());
        EXPECT_EQ(view.image().pixelColor(5, 5).toRgb(), image.pixelColor(5, 5).toRgb()) << c.given;
    }
}

TEST(ViewportPicture, NoIntrinsicSize)
{
    ViewportImageView view;
    view.setImage(screen());
    EXPECT_EQ(view.sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    EXPECT_EQ(view.sizePolicy().verticalPolicy(), QSizePolicy::Ignored);
    EXPECT_FALSE(view.sizeHint().isValid());
    EXPECT_EQ(view.focusPolicy(), Qt::ClickFocus);
}

TEST(ViewportPicture, RectangleFitsAndCentres)
{
    struct Case
    {
        QSize view, picture;
        std::optional<QRectF> expected;
    };
    const Case cases[] = {
        {{640, 400}, {1280, 800}, QRectF(0, 0, 640, 400)},
        {{800, 400}, {1280, 800}, QRectF(80, 0, 640, 400)},   // bands left and right
        {{640, 600}, {1280, 800}, QRectF(0, 100, 640, 400)},  // bands above and below
        {{2560, 1700}, {1280, 800}, QRectF(0, 50, 2560, 1600)}, // scaled up
        {{0, 400}, {1280, 800}, std::nullopt},
        {{640, 400}, {0, 0}, std::nullopt},
    };
    for (const Case &c : cases) {
        ViewportImageView view;
        view.resize(c.view);
        view.setImage(QImage(c.picture, QImage::Format_RGB32));
        EXPECT_EQ(view.pictureRect(), c.expected) << c.view.width() << "x" << c.view.height();
    }
}

TEST(ViewportPicture, PaintsThePictureCentredBetweenTheBands)
{
    ViewportImageView view;
    view.resize(300, 100);
    QImage image(100, 50, QImage::Format_RGB32);
    image.fill(Qt::green);
    view.setImage(image);
    const QImage shown = view.grab().toImage();
    ASSERT_EQ(shown.size(), QSize(300, 100));
    const QColor green(Qt::green);
    for (QPoint inside : {QPoint(50, 0), QPoint(150, 50), QPoint(249, 99)})
        EXPECT_EQ(shown.pixelColor(inside), green) << inside.x() << "," << inside.y();
    for (QPoint band : {QPoint(49, 50), QPoint(250, 50), QPoint(0, 0)})
        EXPECT_NE(shown.pixelColor(band), green) << band.x() << "," << band.y();

    view.clearImage();
    EXPECT_TRUE(view.image().isNull());
    EXPECT_FALSE(view.pictureRect());
    EXPECT_NE(view.grab().toImage().pixelColor(150, 50), green);
}

TEST(ViewportPicture, FocusMarkerNeedsThreeRedPixelsOnAFullScreen)
{
    struct Case
    {
        const char *name;
        QImage image;
        bool expected;
    };
    QImage twoOfThree = screenWithMarker();
    twoOfThree.setPixel(530, 40, qRgb(0, 0, 0));
    QImage wide(1281, 800, QImage::Format_RGB32);
    wide.fill(Qt::darkGray);
    for (int y : {12, 40, 72})
        wide.setPixel(530, y, qRgb(255, 0, 0));
    const Case cases[] = {
        {"marker", screenWithMarker(), true},
        {"least red enough", screenWithMarker(qRgb(128, 50, 101)), true},
        {"red at one half", screenWithMarker(qRgb(127, 0, 0)), false},
        {"green at one fifth", screenWithMarker(qRgb(255, 51, 0)), false},
        {"blue at two fifths", screenWithMarker(qRgb(255, 0, 102)), false},
        {"two of three", twoOfThree, false},
        {"not 1280 x 800", wide, false},
        {"plain", screen(), false},
    };
    ViewportImageView view;
    for (const Case &c : cases) {
        view.setImage(c.image);
        EXPECT_EQ(view.presetHasFocus(), c.expected) << c.name;
    }
    view.clearImage();
    EXPECT_FALSE(view.presetHasFocus());
}

// Touches ------------------------------------------------------------------

TEST_F(Viewport, PixelMappingOfAHalfSizeView)
{
    struct Case
    {
        QPointF point;
        QPoint pixel;
    };
    const Case cases[] = {
        {{0, 0}, {0, 0}},         {{640, 400}, {1279, 799}},  {{320, 200}, {640, 400}},
        {{639.9, 399.9}, {1279, 799}}, {{0.49, 0.51}, {0, 1}}, {{-30, 900}, {0, 799}},
    };
    const QRectF rect = *view.pictureRect();
    for (const Case &c : cases)
        EXPECT_EQ(view.pixelAt(c.point, rect), c.pixel) << c.point.x() << "," << c.point.y();
}

TEST_F(Viewport, ClicksBecomeTouchesAtDevicePixels)
{
    struct Case
    {
        QPointF point;
        QPoint pixel;
    };
    const Case cases[] = {{{0, 0}, {0, 0}}, {{640, 400}, {1279, 799}}, {{320, 200}, {640, 400}}};
    for (const Case &c : cases) {
        touches.clear();
        press(c.point);
        EXPECT_TRUE(view.pressed());
        release(c.point);
        EXPECT_FALSE(view.pressed());
        const std::vector<Touch> expected{{TouchPhase::down, c.pixel.x(), c.pixel.y()}, {TouchPhase::up, 0, 0}};
        EXPECT_EQ(touches, expected) << c.point.x() << "," << c.point.y();
    }
}

TEST_F(Viewport, ClicksInTheBandsAreIgnored)
{
    struct Case
    {
        QSize size;
        QPointF band, edge;
        QPoint edgePixel;
    };
    const Case cases[] = {
        {{800, 400}, {40, 200}, {80, 0}, {0, 0}},
        {{800, 400}, {760, 200}, {720, 400}, {1279, 799}},
        {{640, 600}, {320, 50}, {320, 100}, {640, 0}},
        {{640, 600}, {320, 550}, {0, 500}, {0, 799}},
    };
    for (const Case &c : cases) {
        view.resize(c.size);
        touches.clear();
        press(c.band);
        EXPECT_FALSE(view.pressed());
        drag(c.edge);
        release(c.band);
        EXPECT_TRUE(touches.empty()) << c.band.x() << "," << c.band.y();
        press(c.edge);
        release(c.edge);
        const std::vector<Touch> expected{{TouchPhase::down, c.edgePixel.x(), c.edgePixel.y()}, {TouchPhase::up, 0, 0}};
        EXPECT_EQ(touches, expected) << c.edge.x() << "," << c.edge.y();
    }
}

TEST_F(Viewport, DragLeavingThePictureClampsToTheEdge)
{
    view.resize(800, 400); // picture at x 80 … 720
    press({400, 200});
    drag({10, 200});    // band on the left
    drag({790, -40});   // band on the right, above the view
    drag({400, 1000});  // far below
    drag({720, 400});
    release({900, 900});
    drag({400, 200}); // after the release: nothing
    const std::vector<Touch> expected{
        {TouchPhase::down, 640, 400}, {TouchPhase::move, 0, 400},    {TouchPhase::move, 1279, 0},
        {TouchPhase::move, 640, 799}, {TouchPhase::move, 1279, 799}, {TouchPhase::up, 0, 0},
    };
    EXPECT_EQ(touches, expected);
}

TEST(ViewportFocus, PressOnThePictureTakesTheKeys)
{
    QWidget window;
    QLineEdit field(&window);
    ViewportImageView view(&window);
    view.setGeometry(0, 40, 640, 400);
    view.setImage(screen());
    std::vector<int> dials;
    view.onTouch = [](TouchPhase, int, int) {};
    view.onDial = [&](int steps) { dials.push_back(steps); };
    window.resize(640, 440);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field.setFocus();
    ASSERT_TRUE(field.hasFocus());

    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(320, 200));
    EXPECT_TRUE(view.hasFocus());
    QTest::keyClick(static_cast<QWidget *>(nullptr), Qt::Key_Down); // to the focus widget
    EXPECT_EQ(dials, std::vector<int>{1});
}

TEST_F(Viewport, OtherButtonsAndMissingPartsStartNoTouch)
{
    sendMouse(QEvent::MouseButtonPress, {320, 200}, Qt::RightButton);
    sendMouse(QEvent::MouseButtonRelease, {320, 200}, Qt::RightButton);
    EXPECT_FALSE(view.pressed());

    view.onTouch = nullptr;
    press({320, 200});
    EXPECT_FALSE(view.pressed());
    release({320, 200});

    connectAll();
    view.clearImage();
    press({320, 200});
    EXPECT_FALSE(view.pressed());
    EXPECT_TRUE(silent());
}

TEST_F(Viewport, ReleaseTouchEndsAHeldTouchOnce)
{
    precise(1000, 15);
    ASSERT_EQ(view.scrollDelta(), 15);
    view.releaseTouch(); // nothing held: only the gesture is forgotten
    EXPECT_EQ(view.scrollDelta(), 0);
    EXPECT_TRUE(touches.empty());

    press({320, 200});
    view.releaseTouch();
    view.releaseTouch();
    drag({330, 200});
    release({330, 200});
    const std::vector<Touch> expected{{TouchPhase::down, 640, 400}, {TouchPhase::up, 0, 0}};
    EXPECT_EQ(touches, expected);
    EXPECT_FALSE(view.pressed());
}

TEST_F(Viewport, ReleaseWithoutCallbackStillClearsTheTouch)
{
    press({320, 200});
    view.onTouch = nullptr;
    view.releaseTouch();
    EXPECT_FALSE(view.pressed());
    EXPECT_EQ(touches.size(), 1u);
}

TEST_F(Viewport, SilentWhileDisconnected)
{
    view.disconnectInput();
    EXPECT_FALSE(view.onTouch || view.onScroll || view.onDial);
    press({320, 200});
    drag({330, 200});
    release({330, 200});
    precise(1000, 100);
    lines(2000, 1, {320, 200}, Qt::AltModifier);
    EXPECT_FALSE(key(Qt::Key_Up));
    view.releaseTouch();
    EXPECT_FALSE(view.pressed());
    EXPECT_TRUE(silent());
}

TEST_F(Viewport, CallbackMayDisconnectTheView)
{
    view.onTouch = [this](TouchPhase phase, int x, int y) {
        touches.push_back({phase, x, y});
        view.disconnectInput();
    };
    press({320, 200});
    drag({330, 200});
    release({330, 200});
    EXPECT_EQ(touches.size(), 1u);
}

// Cursor -------------------------------------------------------------------

TEST_F(Viewport, CrosshairOnlyOverThePictureWhileTouchesGo)
{
    auto crosshair = [this] {
        return view.testAttribute(Qt::WA_SetCursor) && view.cursor().shape() == Qt::CrossCursor;
    };
    view.resize(800, 400);
    hover({400, 200});
    EXPECT_TRUE(crosshair());
    hover({40, 200});
    EXPECT_FALSE(crosshair());
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
    hover({700, 10});
    EXPECT_TRUE(crosshair());

    view.onTouch = nullptr;
    hover({400, 200});
    EXPECT_FALSE(crosshair());
    connectAll();
    hover({400, 200});
    EXPECT_TRUE(crosshair());
    view.disconnectInput();
    EXPECT_FALSE(crosshair());

    connectAll();
    hover({400, 200});
    view.clearImage();
    EXPECT_FALSE(crosshair());
}

// Scrolling ----------------------------------------------------------------

class ViewportScroll : public Viewport
{
};

TEST_F(ViewportScroll, SingleEvents)
{
    struct Case
    {
        const char *name;
        bool precise;
        double amount; // pixels, or lines
        Qt::KeyboardModifiers modifiers;
        std::vector<Swipe> swipes;
        std::vector<int> dials;
        double left;
    };
    const Case cases[] = {
        {"one line swipes 48", false, 1, Qt::NoModifier, {{640, 400, 48}}, {}, 0},
        {"one line down swipes -48", false, -1, Qt::NoModifier, {{640, 400, -48}}, {}, 0},
        {"half a line accumulates", false, 0.5, Qt::NoModifier, {}, {}, 10},
        {"five lines swipe 80", false, 5, Qt::NoModifier, {{640, 400, 80}}, {}, 0},
        {"precise 100 swipes 80", true, 100, Qt::NoModifier, {{640, 400, 80}}, {}, 0},
        {"precise -30 swipes -48", true, -30, Qt::NoModifier, {{640, 400, -48}}, {}, 0},
        {"precise 60 swipes 60", true, 60, Qt::NoModifier, {{640, 400, 60}}, {}, 0},
        {"precise 19 accumulates", true, 19, Qt::NoModifier, {}, {}, 19},
        {"one line with Alt dials up", false, 1, Qt::AltModifier, {}, {1}, 0},
        {"one line down with Alt dials down", false, -1, Qt::AltModifier, {}, {-1}, 0},
        {"precise 4 with Alt accumulates", true, 4, Qt::AltModifier, {}, {}, 4},
        {"precise 5 with Alt dials", true, 5, Qt::AltModifier, {}, {1}, 0},
        {"Alt with Shift still dials", false, 1, Qt::AltModifier | Qt::ShiftModifier, {}, {1}, 0},
    };
    quint64 now = 1000;
    for (const Case &c : cases) {
        view.releaseTouch();
        swipes.clear();
        dials.clear();
        // A second apart: every case starts a gesture of its own.
        wheel(now += 1000, c.precise ? QPoint(0, int(c.amount)) : QPoint(), QPoint(0, int(c.amount * 120)),
              {320, 200}, c.modifiers);
        EXPECT_EQ(swipes, c.swipes) << c.name;
        EXPECT_EQ(dials, c.dials) << c.name;
        EXPECT_EQ(view.scrollDelta(), c.left) << c.name;
    }
}

TEST_F(ViewportScroll, SwipeAtTheLocationsPixel)
{
    precise(1000, 40, {100.5, 50.25});
    precise(2000, -40, {639, 0});
    const std::vector<Swipe> expected{{201, 100, 48}, {1278, 0, -48}};
    EXPECT_EQ(swipes, expected);
}

TEST_F(ViewportScroll, SwipesAreSpacedByTwoTenths)
{
    precise(1000, 100);
    precise(1050, 30); // accumulates only
    precise(1100, 30);
    EXPECT_EQ(swipes.size(), 1u);
    EXPECT_EQ(view.scrollDelta(), 60);
    precise(1199, 30);
    EXPECT_EQ(swipes.size(), 1u);
    EXPECT_EQ(view.scrollDelta(), 90);
    precise(1200, 1); // exactly 0.2 s after the first swipe
    const std::vector<Swipe> expected{{640, 400, 80}, {640, 400, 80}};
    EXPECT_EQ(swipes, expected);
    EXPECT_EQ(view.scrollDelta(), 0);
}

TEST_F(ViewportScroll, DialStepsAreSpacedByNineHundredths)
{
    lines(1000, 1, {320, 200}, Qt::AltModifier);
    lines(1050, 1, {320, 200}, Qt::AltModifier);
    lines(1089, 1, {320, 200}, Qt::AltModifier);
    EXPECT_EQ(dials, std::vector<int>{1});
    EXPECT_EQ(view.scrollDelta(), 16);
    lines(1090, 1, {320, 200}, Qt::AltModifier); // one step however much accumulated
    lines(1100, 1, {320, 200}, Qt::AltModifier);
    EXPECT_EQ(dials, (std::vector<int>{1, 1}));
    EXPECT_EQ(view.scrollDelta(), 8);
    EXPECT_TRUE(swipes.empty());
}

TEST_F(ViewportScroll, ReversalDiscardsTheGesture)
{
    precise(1000, 15);
    precise(1010, -10);
    EXPECT_EQ(view.scrollDelta(), -10);
    precise(1020, -15);
    EXPECT_EQ(swipes, (std::vector<Swipe>{{640, 400, -48}}));
}

TEST_F(ViewportScroll, PauseLongerThanAQuarterSecondRestarts)
{
    struct Case
    {
        quint64 pause; // milliseconds
        double left;
    };
    const Case cases[] = {{0, 18}, {250, 18}, {251, 9}, {5000, 9}};
    quint64 now = 10000;
    for (const Case &c : cases) {
        view.releaseTouch();
        precise(now, 9);
        precise(now += c.pause, 9);
        now += 1000;
        EXPECT_EQ(view.scrollDelta(), c.left) << c.pause;
    }
    EXPECT_TRUE(swipes.empty());
}

TEST_F(ViewportScroll, ClockGoingBackwardsStartsAFreshGesture)
{
    precise(50000, 100);
    precise(50010, 15);
    precise(100, 30); // the event source's clock started again
    const std::vector<Swipe> expected{{640, 400, 80}, {640, 400, 48}};
    EXPECT_EQ(swipes, expected);
}

TEST_F(ViewportScroll, MomentumIsIgnored)
{
    precise(1000, 15);
    wheel(1010, {0, 100}, {0, 300}, {320, 200}, Qt::NoModifier, Qt::ScrollMomentum);
    EXPECT_EQ(view.scrollDelta(), 15);
    EXPECT_TRUE(swipes.empty());
    wheel(1020, {0, 10}, {0, 30}, {320, 200}, Qt::NoModifier, Qt::ScrollUpdate);
    EXPECT_EQ(swipes, (std::vector<Swipe>{{640, 400, 48}}));
}

TEST_F(ViewportScroll, SidewaysOrOutsideResetsTheGesture)
{
    struct Case
    {
        const char *name;
        QPoint pixelDelta;
        QPointF at;
        double left;
    };
    const Case cases[] = {
        {"horizontal dominant", {20, 10}, {400, 200}, 0},
        {"purely horizontal", {20, 0}, {400, 200}, 0},
        {"diagonal counts", {5, 5}, {400, 200}, 15},
        {"in a band", {0, 5}, {40, 200}, 0},
        {"zero changes nothing", {0, 0}, {400, 200}, 10},
    };
    view.resize(800, 400); // picture at x 80 … 720
    quint64 now = 1000;
    for (const Case &c : cases) {
        view.releaseTouch();
        precise(now += 1000, 10, {400, 200});
        wheel(now + 10, c.pixelDelta, c.pixelDelta * 3, c.at);
        EXPECT_EQ(view.scrollDelta(), c.left) << c.name;
    }
    EXPECT_TRUE(swipes.empty());
}

TEST_F(ViewportScroll, SidewaysScrollWithAlt)
{
    // What Qt's X11 backend makes of Alt and a vertical wheel; elsewhere a
    // sideways scroll, which resets the gesture.
    precise(1000, 10);
    deliver(1010, {}, {120, 0}, {320, 200}, Qt::AltModifier);
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        EXPECT_EQ(dials, std::vector<int>{1});
    } else {
        EXPECT_TRUE(dials.empty());
        EXPECT_EQ(view.scrollDelta(), 0);
    }
    EXPECT_TRUE(swipes.empty());
}

TEST_F(ViewportScroll, FocusMarkerZoneTurnsTheWheelWithoutAlt)
{
    struct Case
    {
        QPoint pixel;
        bool dials;
    };
    const Case cases[] = {
        {{530, 0}, true},   {{784, 109}, true},  {{600, 50}, true},   {{529, 50}, false},
        {{785, 50}, false}, {{600, 110}, false}, {{900, 400}, false},
    };
    view.resize(1280, 800); // one view point per device pixel
    view.setImage(screenWithMarker());
    quint64 now = 1000;
    for (const Case &c : cases) {
        swipes.clear();
        dials.clear();
        lines(now += 1000, 1, QPointF(c.pixel) + QPointF(0.5, 0.5));
        if (c.dials) {
            EXPECT_EQ(dials, std::vector<int>{1}) << c.pixel.x() << "," << c.pixel.y();
            EXPECT_TRUE(swipes.empty());
        } else {
            EXPECT_TRUE(dials.empty()) << c.pixel.x() << "," << c.pixel.y();
            EXPECT_EQ(swipes, (std::vector<Swipe>{{c.pixel.x(), c.pixel.y(), 48}}));
        }
    }

    // Without the marker, or without onDial, the zone swipes too.
    view.setImage(screen());
    swipes.clear();
    dials.clear();
    lines(now += 1000, 1, {600.5, 50.5});
    view.setImage(screenWithMarker());
    view.onDial = nullptr;
    lines(now += 1000, 1, {600.5, 50.5});
    lines(now += 1000, 1, {600.5, 50.5}, Qt::AltModifier);
    EXPECT_TRUE(dials.empty());
    EXPECT_EQ(swipes.size(), 3u);
}

TEST_F(ViewportScroll, NothingWhileATouchIsHeld)
{
    press({320, 200});
    precise(1000, 100);
    lines(1300, 1, {320, 200}, Qt::AltModifier);
    EXPECT_EQ(view.scrollDelta(), 0);
    EXPECT_TRUE(swipes.empty());
    EXPECT_TRUE(dials.empty());
    release({320, 200});
    precise(1600, 100);
    EXPECT_EQ(swipes.size(), 1u);
}

TEST_F(ViewportScroll, PressForgetsTheGesture)
{
    precise(1000, 15);
    press({320, 200});
    EXPECT_EQ(view.scrollDelta(), 0);
    release({320, 200});
    precise(1010, 15);
    EXPECT_EQ(view.scrollDelta(), 15);
}

// Keys ---------------------------------------------------------------------

TEST_F(Viewport, ArrowKeysStepTheDataWheel)
{
    struct Case
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<int> step; // none: the key goes on to the base class
    };
    const Case cases[] = {
        {Qt::Key_Up, Qt::NoModifier, -1},
        {Qt::Key_Down, Qt::NoModifier, 1},
        {Qt::Key_Up, Qt::KeypadModifier, -1},
        {Qt::Key_Down, Qt::KeypadModifier, 1},
        {Qt::Key_Up, Qt::ControlModifier, std::nullopt},
        {Qt::Key_Down, Qt::ShiftModifier, std::nullopt},
        {Qt::Key_Up, Qt::AltModifier, std::nullopt},
        {Qt::Key_Down, Qt::MetaModifier, std::nullopt},
        {Qt::Key_Left, Qt::NoModifier, std::nullopt},
        {Qt::Key_PageUp, Qt::NoModifier, std::nullopt},
    };
    for (const Case &c : cases) {
        dials.clear();
        const bool consumed = key(c.key, c.modifiers);
        const std::vector<int> expected = c.step ? std::vector<int>{*c.step} : std::vector<int>{};
        EXPECT_EQ(consumed, c.step.has_value()) << c.key << " " << c.modifiers.toInt();
        EXPECT_EQ(dials, expected) << c.key << " " << c.modifiers.toInt();
    }
}

TEST_F(Viewport, ArrowKeysIgnoredWhileHeldOrWithoutDial)
{
    press({320, 200});
    EXPECT_FALSE(key(Qt::Key_Up));
    release({320, 200});
    view.onDial = nullptr;
    EXPECT_FALSE(key(Qt::Key_Down));
    EXPECT_TRUE(dials.empty());
}

} // namespace

// --- Scale ---------------------------------------------------------------------
// The screen's device-pixel ratio comes from the platform: ctest runs these at
// 1, 1.25 and 2 (an offscreen screen of that ratio).

TEST(ViewportScale, ActualSizeShowsEachPicturePixelOnOneScreenPixelAndMapsClicksExactly)
{
    ViewportImageView view;
    view.resize(1500, 1000);
    view.show();
    const double ratio = view.devicePixelRatioF();
    if (const QString expected = qEnvironmentVariable("VANTLER_SCREEN_RATIO"); !expected.isEmpty()) {
        ASSERT_EQ(ratio, expected.toDouble()) << "the screen's ratio did not take";
    }
    view.setImage(QImage(1280, 800, QImage::Format_RGB32));
    EXPECT_EQ(view.actualSize(), QSize(int(std::ceil(1280 / ratio - 1e-9)), int(std::ceil(800 / ratio - 1e-9))))
        << "ratio " << ratio;

    view.setScaleMode(ViewportImageView::ScaleMode::actual);
    const QRectF rect = *view.pictureRect();
    EXPECT_NEAR(rect.width() * ratio, 1280, 1e-6) << "ratio " << ratio;
    EXPECT_NEAR(rect.height() * ratio, 800, 1e-6);
    // On the screen's pixel grid, so nothing is smoothed.
    EXPECT_NEAR(rect.left() * ratio, std::round(rect.left() * ratio), 1e-6);
    EXPECT_NEAR(rect.top() * ratio, std::round(rect.top() * ratio), 1e-6);
    EXPECT_FALSE(ViewportImageView::smoothsAt(rect.width() / 1280, ratio));
    // The middle of each screen pixel is the picture pixel drawn there.
    for (const QPoint pixel : {QPoint(0, 0), QPoint(1, 0), QPoint(639, 399), QPoint(640, 401), QPoint(1279, 799)}) {
        const QPointF point = rect.topLeft() + QPointF((pixel.x() + 0.5) / ratio, (pixel.y() + 0.5) / ratio);
        EXPECT_EQ(view.pixelAt(point, rect), pixel) << "ratio " << ratio;
    }

    // Too small a view: smaller than one to one, smoothed unless whole.
    view.resize(640, 400);
    const QRectF small = *view.pictureRect();
    EXPECT_NEAR(small.width(), 640, 1e-6);
    EXPECT_EQ(ViewportImageView::smoothsAt(small.width() / 1280, ratio), ratio != 2.0);

    // Back to fitting: as large as the view.
    view.resize(1500, 1000);
    view.setScaleMode(ViewportImageView::ScaleMode::fit);
    EXPECT_NEAR(view.pictureRect()->width(), 1500, 1e-6);
}

TEST(ViewportScale, SmoothedOnlyBetweenWholeScreenPixelsPerPicturePixel)
{
    struct Case
    {
        double scale, ratio;
        bool smoothed;
    };
    const Case cases[] = {{1, 1, false}, {2, 1, false}, {0.5, 2, false}, {1, 2, false}, {0.8, 1.25, false},
                          {1.6, 1.25, false}, {0.5, 1, true}, {1.17, 1, true}, {1, 1.25, true}, {0.3, 2, true}};
    for (const Case &c : cases)
        EXPECT_EQ(ViewportImageView::smoothsAt(c.scale, c.ratio), c.smoothed) << c.scale << " at " << c.ratio;
}

// The View menu's items: the window takes the size that shows the picture
// one to one (its surroundings keep theirs), fitting returns to filling the
// window, and "always on top" is kept for the next launch.
TEST(ViewportScale, TheWindowsMenuSizesItForTheActualPictureAndBack)
{
    if (qEnvironmentVariableIsEmpty("VANTLER_SCREEN_RATIO"))
        GTEST_SKIP() << "needs a screen large enough for the whole window (ctest's ViewportScale.ratio_* runs)";
    MainWindow window;
    window.resize(MainWindow::defaultSize);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const double ratio = window.devicePixelRatioF();
    ViewportImageView *view = windowPart<ViewportImageView>(window, "picture");
    view->setImage(QImage(1280, 800, QImage::Format_RGB32));

    windowPart<QAction>(window, "actualSize")->trigger();
    EXPECT_TRUE(windowPart<QAction>(window, "actualSize")->isChecked());
    EXPECT_FALSE(windowPart<QAction>(window, "fit")->isChecked());
    // As small as that, unless the window is at its smallest in that direction.
    const auto sized = [&] {
        const QSize wanted = view->actualSize();
        return (view->width() == wanted.width() || window.width() == window.minimumWidth())
               && (view->height() == wanted.height() || window.height() == window.minimumHeight())
               && view->width() >= wanted.width() && view->height() >= wanted.height();
    };
    ASSERT_TRUE(QTest::qWaitFor(sized, 2000)) << view->width() << "x" << view->height() << " at ratio " << ratio;
    const QRectF rect = *view->pictureRect();
    EXPECT_NEAR(rect.width() * ratio, 1280, 1e-6);
    EXPECT_NEAR(rect.height() * ratio, 800, 1e-6);
    EXPECT_TRUE(window.screen()->availableGeometry().contains(window.frameGeometry()));

    window.resize(window.size() + QSize(300, 200));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->width() > view->actualSize().width(); }, 2000));
    EXPECT_NEAR(view->pictureRect()->width() * ratio, 1280, 1e-6) << "one to one in a larger window";
    windowPart<QAction>(window, "fit")->trigger();
    EXPECT_GT(view->pictureRect()->width() * ratio, 1280 + 1) << "fitted to the larger window";

    EXPECT_FALSE(window.alwaysOnTop());
    windowPart<QAction>(window, "alwaysOnTop")->trigger();
    EXPECT_TRUE(window.alwaysOnTop());
    EXPECT_TRUE(QSettings().value(QStringLiteral("VantlerWindow/alwaysOnTop")).toBool());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "the platform's hint off X11";
    MainWindow next;
    EXPECT_TRUE(next.alwaysOnTop()) << "remembered";
    windowPart<QAction>(window, "alwaysOnTop")->trigger();
    EXPECT_FALSE(QSettings().value(QStringLiteral("VantlerWindow/alwaysOnTop")).toBool());
}
