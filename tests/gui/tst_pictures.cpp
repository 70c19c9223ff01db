// The pictures of the resource bundle: size, opaque RGBA, exactly the two
// colours white and the program's green, and the shapes' main measures; the
// same pictures at twice the size (@2x) for scaled screens.
#include <QImage>
#include <QSet>
#include <QTest>

namespace {

const QRgb white = qRgba(255, 255, 255, 255);
const QRgb green = qRgba(85, 255, 0, 255);

// Green runs along row y: (first x, last x) of each run.
QVector<QPair<int, int>> greenRuns(const QImage& image, int y)
{
    QVector<QPair<int, int>> runs;
    for (int x = 0; x < image.width(); ++x) {
        if (image.pixel(x, y) != green)
            continue;
        if (!runs.isEmpty() && runs.last().second == x - 1)
            runs.last().second = x;
        else
            runs.append({x, x});
    }
    return runs;
}

} // namespace

class TestPictures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void two_colours_data();
    void two_colours();
    void ring_data();
    void ring();
    void marks_differ();
    void exit_cross();
    void twice_the_size_data();
    void twice_the_size();
};

void TestPictures::initTestCase()
{
    Q_INIT_RESOURCE(background);
}

void TestPictures::two_colours_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("ok") << ":/bg/ok.png" << QSize(124, 124);
    QTest::newRow("err") << ":/bg/err.png" << QSize(124, 124);
    QTest::newRow("exit") << ":/bg/exit.png" << QSize(25, 25);
    QTest::newRow("ok@2x") << ":/bg/ok@2x.png" << QSize(248, 248);
    QTest::newRow("err@2x") << ":/bg/err@2x.png" << QSize(248, 248);
    QTest::newRow("exit@2x") << ":/bg/exit@2x.png" << QSize(50, 50);
}

void TestPictures::two_colours()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), size);
    // An 8-bit RGBA PNG loads as ARGB32; an RGB or palette file would not.
    QCOMPARE(image.format(), QImage::Format_ARGB32);

    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    QCOMPARE(colours, (QSet<QRgb>{white, green}));
}

void TestPictures::ring_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("ok") << ":/bg/ok.png";
    QTest::newRow("err") << ":/bg/err.png";
}

void TestPictures::ring()
{
    QFETCH(QString, path);
    const QImage image(path);
    QCOMPARE(image.size(), QSize(124, 124));

    // Along the top row of pixels the ring's outermost run, and its thickness
    // down the centre column: about 107 px across, 7 to 8 px thick, centred.
    for (int y : {61, 62}) {
        const auto runs = greenRuns(image, y);
        QVERIFY2(runs.size() >= 2, "ring crossed twice on the centre row");
        const int left = runs.first().first;
        const int right = runs.last().second;
        const int across = right - left + 1;
        QVERIFY2(across >= 105 && across <= 109, qPrintable(QString::number(across)));
        QVERIFY2(qAbs(left - (123 - right)) <= 1, "ring centred horizontally");
        const int left_thickness = runs.first().second - runs.first().first + 1;
        QVERIFY2(left_thickness >= 7 && left_thickness <= 8, qPrintable(QString::number(left_thickness)));
    }
    int top = 0;
    while (top < 124 && image.pixel(62, top) != green)
        ++top;
    int thickness = 0;
    while (image.pixel(62, top + thickness) == green)
        ++thickness;
    QVERIFY2(thickness >= 7 && thickness <= 8, qPrintable(QString::number(thickness)));
    QVERIFY2(top >= 7 && top <= 10, qPrintable(QString::number(top)));
    QCOMPARE(image.pixel(0, 0), white);
}

void TestPictures::marks_differ()
{
    const QImage ok(":/bg/ok.png");
    const QImage err(":/bg/err.png");
    // The cross crosses at the centre; the check mark is not mirror-symmetric.
    QCOMPARE(err.pixel(62, 62), green);
    QCOMPARE(err.mirrored(true, false), err);
    QVERIFY(ok.mirrored(true, false) != ok);
    // Both marks have green well inside the ring (radius below 40 px).
    for (const QImage* image : {&ok, &err}) {
        int inside = 0;
        for (int y = 22; y < 102; ++y)
            for (int x = 22; x < 102; ++x)
                inside += image->pixel(x, y) == green;
        QVERIFY(inside > 300);
    }
}

void TestPictures::exit_cross()
{
    const QImage image(":/bg/exit.png");
    QCOMPARE(image.size(), QSize(25, 25));
    QCOMPARE(image.pixel(12, 12), white);
    for (const QPoint corner : {QPoint(0, 0), QPoint(24, 0), QPoint(0, 24), QPoint(24, 24)})
        QCOMPARE(image.pixel(corner), green);

    // Bounding box of the white cross: about 16 px wide and tall, centred.
    QRect box;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x)
            if (image.pixel(x, y) == white)
                box |= QRect(x, y, 1, 1);
    QVERIFY2(box.width() >= 14 && box.width() <= 18, qPrintable(QString::number(box.width())));
    QCOMPARE(box.height(), box.width());
    QCOMPARE(box.center(), QPoint(12, 12));
    // A cross, not a filled square: the middle of each edge of the box is green.
    QCOMPARE(image.pixel(box.center().x(), box.top()), green);
    QCOMPARE(image.pixel(box.left(), box.center().y()), green);
}

void TestPictures::twice_the_size_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("ok") << "ok";
    QTest::newRow("err") << "err";
    QTest::newRow("exit") << "exit";
}

void TestPictures::twice_the_size()
{
    QFETCH(QString, name);
    const QImage once(QStringLiteral(":/bg/%1.png").arg(name));
    const QImage twice(QStringLiteral(":/bg/%1@2x.png").arg(name));
    QCOMPARE(twice.size(), once.size() * 2);
    // The same shapes, finer: each pixel's colour is that of its 2 x 2 pixels
    // in the large picture, except where a shape's edge runs between them.
    int edge = 0;
    int other = 0;
    for (int y = 0; y < once.height(); ++y) {
        for (int x = 0; x < once.width(); ++x) {
            int same = 0;
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i)
                    same += twice.pixel(2 * x + i, 2 * y + j) == once.pixel(x, y) ? 1 : 0;
            edge += same > 0 && same < 4 ? 1 : 0;
            other += same == 0 ? 1 : 0;
        }
    }
    const int pixels = once.width() * once.height();
    QVERIFY2(other * 100 <= pixels, qPrintable(QStringLiteral("%1 of %2 pixels differ").arg(other).arg(pixels)));
    QVERIFY2(edge * 5 <= pixels, qPrintable(QStringLiteral("%1 of %2 pixels on an edge").arg(edge).arg(pixels)));
    qInfo("%s: %d of %d pixels on an edge, %d of another colour", qPrintable(name), edge, pixels, other);
}

QTEST_GUILESS_MAIN(TestPictures)
#include "tst_pictures.moc"
