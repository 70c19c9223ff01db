// Draws the three pictures of the resource bundle: ok.png and err.png (124 x 124,
// a green ring around a check mark or a cross) and exit.png (25 x 25, a white
// cross on green). Each pixel is decided by geometry, not by antialiased
// painting, so the files hold exactly two colours: white and the program's green.
//
//   gen_pictures OUTPUT_DIR
#include <QDir>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const QRgb kWhite = qRgba(255, 255, 255, 255);
const QRgb kGreen = qRgba(85, 255, 0, 255);

constexpr int kResultSizePx = 124;        // ok.png and err.png are square
constexpr double kRingOuterRadiusPx = 53.5; // 107 px across
constexpr double kRingStrokePx = 7.5;       // ring and mark share this stroke
constexpr int kExitSizePx = 25;
constexpr double kExitCrossHalfSpanPx = 7.0;  // + stroke: the cross is ~16 px wide
constexpr double kExitCrossStrokePx = 2.0;

struct Segment {
    QPointF a;
    QPointF b;
};

double distance_to_segment(const QPointF& p, const Segment& s)
{
    const QPointF ab = s.b - s.a;
    const double len2 = QPointF::dotProduct(ab, ab);
    double t = len2 > 0 ? QPointF::dotProduct(p - s.a, ab) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const QPointF d = p - (s.a + t * ab);
    return std::hypot(d.x(), d.y());
}

bool near_any(const QPointF& p, const QVector<Segment>& strokes, double halfWidth)
{
    return std::any_of(strokes.begin(), strokes.end(),
                       [&](const Segment& s) { return distance_to_segment(p, s) <= halfWidth; });
}

// A ring centred in a square image, with strokes inside it.
QImage ring_picture(const QVector<Segment>& strokes)
{
    QImage image(kResultSizePx, kResultSizePx, QImage::Format_ARGB32);
    const QPointF centre(kResultSizePx / 2.0, kResultSizePx / 2.0);
    const double inner = kRingOuterRadiusPx - kRingStrokePx;
    for (int y = 0; y < kResultSizePx; ++y) {
        for (int x = 0; x < kResultSizePx; ++x) {
            const QPointF p(x + 0.5, y + 0.5); // pixel centre
            const QPointF d = p - centre;
            const double r = std::hypot(d.x(), d.y());
            const bool ring = r >= inner && r <= kRingOuterRadiusPx;
            image.setPixel(x, y, ring || near_any(p, strokes, kRingStrokePx / 2) ? kGreen : kWhite);
        }
    }
    return image;
}

QImage ok_picture()
{
    // Check mark: a short stroke down to the knee, a long one up to the right.
    const QPointF knee(55.0, 79.0);
    return ring_picture({{QPointF(38.0, 62.0), knee}, {knee, QPointF(86.0, 46.0)}});
}

QImage err_picture()
{
    const double c = kResultSizePx / 2.0;
    const double h = 22.0; // half the cross's span
    return ring_picture({{QPointF(c - h, c - h), QPointF(c + h, c + h)},
                         {QPointF(c - h, c + h), QPointF(c + h, c - h)}});
}

QImage exit_picture()
{
    QImage image(kExitSizePx, kExitSizePx, QImage::Format_ARGB32);
    const double c = kExitSizePx / 2.0;
    const double h = kExitCrossHalfSpanPx;
    const QVector<Segment> cross = {{QPointF(c - h, c - h), QPointF(c + h, c + h)},
                                    {QPointF(c - h, c + h), QPointF(c + h, c - h)}};
    for (int y = 0; y < kExitSizePx; ++y)
        for (int x = 0; x < kExitSizePx; ++x)
            image.setPixel(x, y,
                           near_any(QPointF(x + 0.5, y + 0.5), cross, kExitCrossStrokePx / 2) ? kWhite
                                                                                             : kGreen);
    return image;
}

bool write(const QImage& image, const QDir& dir, const char* name)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.exists()) {
        std::fprintf(stderr, "no such directory: %s\n", argv[1]);
        return 1;
    }
    const bool ok = write(ok_picture(), dir, "ok.png") && write(err_picture(), dir, "err.png")
                    && write(exit_picture(), dir, "exit.png");
    return ok ? 0 : 1;
}
