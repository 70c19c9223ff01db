// The progress gauge: arc angles, painted pixels, and the continuous
// repainting that brings a new value or caption language to the screen.

#include "ModLanguage.h"
#include "ModProgress.h"
#include "fonts.h"
#include "windowtest.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QtMath>

#include <functional>

namespace {

// Ring geometry of a gauge with its construction values: circle centred at
// (162, 162), radius 150, band 24 px thick.
constexpr double centre_px = 162;
constexpr double mid_radius_px = 150;
const QRect ring_rect(12, 12, 300, 300);
const QRect caption_rect(12, 12, 300, 150);
const QRect value_rect(162 - 40, 162 - 14, 80, 28);
const QRect zero_mark_rect(0, 180, 60, 50);
const QRect hundred_mark_rect(300, 180, 60, 50);
const QPoint left_cap_point(12, 170);  // under the 9 o'clock end, y 162 to 174
const QPoint right_cap_point(312, 170); // under the 3 o'clock end
constexpr int drawing_right_limit_px = 360;
constexpr int drawing_bottom_limit_px = 230;
// A square cap carries an arc end 12 px on; at mid radius that is about 4.6°.
constexpr double past_cap_degrees = 8;
constexpr double inside_arc_degrees = 2;

const QRgb green = qRgb(0, 255, 0);
const QRgb grey = qRgb(160, 160, 164);
const QRgb white = qRgb(255, 255, 255);

QPoint ring_point(double degrees, double radius = mid_radius_px)
{
    const double rad = qDegreesToRadians(degrees);
    return QPoint(qRound(centre_px + radius * qCos(rad)),
                  qRound(centre_px - radius * qSin(rad)));
}

QRgb rgb_at(const QImage& image, QPoint p)
{
    return image.pixel(p);
}

int count_pixels(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& pred)
{
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (pred(image.pixel(x, y)))
                ++n;
    return n;
}

bool is_dark(QRgb c)
{
    return qRed(c) < 100 && qGreen(c) < 100 && qBlue(c) < 100;
}

bool is_not_white(QRgb c)
{
    return c != qRgb(255, 255, 255);
}

// The value text as the gauge should draw it, on white: 15 pt, black,
// centred in the ring rectangle.
QImage value_text_alone(QSize size, const QString& text)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font;
    font.setFamily(QStringLiteral("微软雅黑"));
    font.setPointSize(15);
    painter.setFont(font);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawText(ring_rect, Qt::AlignCenter, text);
    painter.end();
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// A white 380 x 300 progress area holding a gauge the way the main window
// builds it: created without a parent, then re-parented into the area.
struct GaugeArea
{
    QWidget area;
    RoundProgress* gauge;

    GaugeArea()
    {
        area.resize(380, 300);
        QPalette pal = area.palette();
        pal.setColor(QPalette::Window, Qt::white);
        area.setPalette(pal);
        area.setAutoFillBackground(true);
        gauge = new RoundProgress();
        gauge->setParent(&area);
    }

    QImage grab_image() { return area.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // What the X server shows, not a fresh render: only paints the widget
    // made by itself reach it.
    QImage screen_image() { return windowtest::on_screen(&area).convertToFormat(QImage::Format_RGB32); }
};

} // namespace

class TestRoundProgress : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void construction_leaves_parent_and_size_to_caller();
    void arc_angles_miss_nine_o_clock_by_sixteenth_unless_multiple_of_five();
    void paints_value_data();
    void paints_value();
    void screen_follows_state_without_update_calls_data();
    void screen_follows_state_without_update_calls();
    void repaints_continuously_only_while_shown();
    void saves_grab_for_inspection();
};

void TestRoundProgress::cleanup()
{
    LANGUAGE = 0;
}

void TestRoundProgress::construction_leaves_parent_and_size_to_caller()
{
    RoundProgress gauge;
    QCOMPARE(gauge.parent(), nullptr);
    QCOMPARE(gauge.value(), 0);
    // Qt's initial size for a widget without parent: large enough to cover
    // the 380 x 300 area once re-parented there.
    QCOMPARE(gauge.size(), QSize(640, 480));

    QWidget area;
    area.resize(380, 300);
    gauge.setParent(&area);
    QCOMPARE(gauge.pos(), QPoint(0, 0));
    QVERIFY(gauge.width() >= 380 && gauge.height() >= 300);
    gauge.setParent(nullptr);
}

void TestRoundProgress::arc_angles_miss_nine_o_clock_by_sixteenth_unless_multiple_of_five()
{
    for (int p = 0; p <= 100; ++p) {
        const QPair<int, int> arc = RoundProgress::arcAngles(p);
        const int expected_end = p % 5 == 0 ? 2880 : 2879;
        QVERIFY2(arc.first + arc.second == expected_end, qPrintable(QString::number(p)));
        QVERIFY2(arc.second >= 0 && arc.first >= 0, qPrintable(QString::number(p)));
    }
}

void TestRoundProgress::paints_value_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("span");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << 0 << 2880 << 0 << "0%";
    // 156.6 * 16 = 2505.6 and 23.4 * 16 = 374.4, each cut on its own; an
    // integer angle would give a span of 368.
    QTest::newRow("worked example 13") << 13 << 2505 << 374 << "13%";
    QTest::newRow("half") << 50 << 1440 << 1440 << "50%";
    QTest::newRow("full") << 100 << 0 << 2880 << "100%";
}

void TestRoundProgress::paints_value()
{
    QFETCH(int, percent);
    QFETCH(int, start);
    QFETCH(int, span);
    QFETCH(QString, text);

    const QPair<int, int> arc = RoundProgress::arcAngles(percent);
    QCOMPARE(arc.first, start);
    QCOMPARE(arc.second, span);

    GaugeArea f;
    f.gauge->parameterUpdate(percent);
    QCOMPARE(f.gauge->value(), percent);
    QVERIFY(windowtest::show_active(&f.area));
    const QImage img = f.grab_image();

    const double free_end = start / 16.0; // degrees counter-clockwise from 3 o'clock
    if (span == 0) {
        QCOMPARE(count_pixels(img, img.rect(), [](QRgb c) { return c == green; }), 0);
        QCOMPARE(rgb_at(img, ring_point(90)), grey);
        QCOMPARE(rgb_at(img, ring_point(178)), grey);
    } else {
        QCOMPARE(rgb_at(img, ring_point(free_end + inside_arc_degrees)), green);
        QCOMPARE(rgb_at(img, ring_point(178)), green); // fixed end at 9 o'clock
        if (start >= past_cap_degrees * 16)
            QCOMPARE(rgb_at(img, ring_point(free_end - past_cap_degrees)), grey);
    }
    // Square caps carry both ends of the ring below its diameter; the green
    // arc's cap covers the left end even when it stops 1/16 degree short.
    QCOMPARE(rgb_at(img, left_cap_point), span > 0 ? green : grey);
    QCOMPARE(rgb_at(img, right_cap_point), percent == 100 ? green : grey);
    // The band spans radius 138 to 162; inside and outside it stays white.
    QCOMPARE(rgb_at(img, ring_point(135, 130)), white);
    QCOMPARE(rgb_at(img, ring_point(45, 170)), white);

    QVERIFY2(count_pixels(img, value_rect, is_dark) > 20, "value text missing at the centre");
    QCOMPARE(img.copy(value_rect), value_text_alone(img.size(), text).copy(value_rect));
    QVERIFY2(count_pixels(img, zero_mark_rect, is_not_white) > 10, "0% mark missing");
    QVERIFY2(count_pixels(img, hundred_mark_rect, is_not_white) > 10, "100% mark missing");
    QVERIFY2(count_pixels(img, caption_rect.adjusted(60, 40, -60, -20), is_not_white) > 10,
             "caption missing");

    const QRect right(drawing_right_limit_px, 0, img.width() - drawing_right_limit_px, img.height());
    const QRect below(0, drawing_bottom_limit_px, img.width(), img.height() - drawing_bottom_limit_px);
    QCOMPARE(count_pixels(img, right, is_not_white), 0);
    QCOMPARE(count_pixels(img, below, is_not_white), 0);
}

void TestRoundProgress::screen_follows_state_without_update_calls_data()
{
    QTest::addColumn<bool>("change_language");
    QTest::addColumn<QRect>("watched");

    QTest::newRow("caption language") << true << caption_rect;
    QTest::newRow("value") << false << value_rect;
}

void TestRoundProgress::screen_follows_state_without_update_calls()
{
    QFETCH(bool, change_language);
    QFETCH(QRect, watched);

    GaugeArea f;
    f.gauge->parameterUpdate(13);
    QVERIFY(windowtest::show_active(&f.area));
    QTRY_COMPARE(f.screen_image().copy(watched), f.grab_image().copy(watched));
    const QImage before = f.screen_image().copy(watched);

    // Nothing but the gauge's own repaint requests may bring the change on screen.
    if (change_language)
        LANGUAGE = 1;
    else
        f.gauge->parameterUpdate(97);
    const QImage expected = f.grab_image().copy(watched);
    QVERIFY(expected != before);
    QTRY_COMPARE(f.screen_image().copy(watched), expected);
}

void TestRoundProgress::repaints_continuously_only_while_shown()
{
    GaugeArea f;
    PaintCounter counter;
    f.gauge->installEventFilter(&counter);

    QVERIFY(windowtest::show_active(&f.area));
    QTRY_VERIFY(counter.paints > 10);

    f.area.hide();
    QCoreApplication::processEvents();
    counter.paints = 0;
    QTest::qWait(200);
    QCOMPARE(counter.paints, 0);

    // Showing the area paints the gauge, which restarts the repainting.
    f.area.show();
    QTRY_VERIFY(counter.paints > 10);
}

void TestRoundProgress::saves_grab_for_inspection()
{
    GaugeArea f;
    f.gauge->parameterUpdate(13);
    QVERIFY(windowtest::show_active(&f.area));
    const QString path = QCoreApplication::applicationDirPath() + "/gauge_13.png";
    QVERIFY(f.grab_image().save(path));
}

KEST_WINDOW_TEST_MAIN(TestRoundProgress)

#include "tst_roundprogress.moc"
