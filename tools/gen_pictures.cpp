// Draws the three pictures of the resource bundle: ok.png and err.png (124 x 124,
// a green ring around a check mark or a cross) and exit.png (25 x 25, a white
// cross on green), and each again at twice the size for screens scaled by 1.5
// or more (ok@2x.png, err@2x.png, exit@2x.png), from the same geometry. Each
// pixel is decided by geometry, not by antialiased painting, so the files hold
// exactly two colours: white and the program's green.
//
// With --icons it draws the desktop icon instead: a white ring around an
// upward arrow on a green rounded square, as icon-48.png, icon-128.png,
// icon-256.png and the scalable icon.svg, all from the same geometry. The
// icon's edges are smoothed by counting which of 4 x 4 points inside each
// pixel fall on a shape. With --ico it writes the same icon as one Windows
// icon file at 16, 24, 32, 48 and 256 pixels, each size a PNG inside it.
//
//   gen_pictures OUTPUT_DIR
//   gen_pictures --icons OUTPUT_DIR
//   gen_pictures --ico FILE.ico
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const QRgb white = qRgba(255, 255, 255, 255);
const QRgb green = qRgba(85, 255, 0, 255);

constexpr int result_size_px = 124;        // ok.png and err.png are square
constexpr double ring_outer_radius_px = 53.5; // 107 px across
constexpr double ring_stroke_px = 7.5;       // ring and mark share this stroke
constexpr int exit_size_px = 25;
constexpr double exit_cross_half_span_px = 7.0;  // + stroke: the cross is ~16 px wide
constexpr double exit_cross_stroke_px = 2.0;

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

// The centre of pixel (x, y) of a picture drawn `scale` times the size, in
// the units of the 1x picture, where all the geometry is given.
QPointF pixel_centre(int x, int y, int scale)
{
    return QPointF((x + 0.5) / scale, (y + 0.5) / scale);
}

// A ring centred in a square image, with strokes inside it.
QImage ring_picture(const QVector<Segment>& strokes, int scale)
{
    const int size = result_size_px * scale;
    QImage image(size, size, QImage::Format_ARGB32);
    const QPointF centre(result_size_px / 2.0, result_size_px / 2.0);
    const double inner = ring_outer_radius_px - ring_stroke_px;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QPointF p = pixel_centre(x, y, scale);
            const QPointF d = p - centre;
            const double r = std::hypot(d.x(), d.y());
            const bool ring = r >= inner && r <= ring_outer_radius_px;
            image.setPixel(x, y, ring || near_any(p, strokes, ring_stroke_px / 2) ? green : white);
        }
    }
    return image;
}

QImage ok_picture(int scale)
{
    // Check mark: a short stroke down to the knee, a long one up to the right.
    const QPointF knee(55.0, 79.0);
    return ring_picture({{QPointF(38.0, 62.0), knee}, {knee, QPointF(86.0, 46.0)}}, scale);
}

QImage err_picture(int scale)
{
    const double c = result_size_px / 2.0;
    const double h = 22.0; // half the cross's span
    return ring_picture({{QPointF(c - h, c - h), QPointF(c + h, c + h)},
                         {QPointF(c - h, c + h), QPointF(c + h, c - h)}},
                        scale);
}

QImage exit_picture(int scale)
{
    const int size = exit_size_px * scale;
    QImage image(size, size, QImage::Format_ARGB32);
    const double c = exit_size_px / 2.0;
    const double h = exit_cross_half_span_px;
    const QVector<Segment> cross = {{QPointF(c - h, c - h), QPointF(c + h, c + h)},
                                    {QPointF(c - h, c + h), QPointF(c + h, c - h)}};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.setPixel(x, y, near_any(pixel_centre(x, y, scale), cross, exit_cross_stroke_px / 2) ? white : green);
    return image;
}

// The icon in units of its side (0 to 1).
constexpr double icon_margin = 0.0625;     // transparent border around the square
constexpr double icon_corner_radius = 0.18;
constexpr double icon_ring_radius = 0.29;   // middle of the ring's stroke
constexpr double icon_stroke = 0.07;       // ring and arrow share this stroke
const QPointF icon_arrow_tip(0.5, 0.34);
const QPointF icon_arrow_tail(0.5, 0.67);
const QPointF icon_arrow_left(0.37, 0.47);
const QPointF icon_arrow_right(0.63, 0.47);
constexpr int icon_samples = 4; // per pixel and axis
constexpr int icon_svg_size = 256;

bool in_rounded_square(const QPointF& p)
{
    // Distance from the square shrunk by the corner radius, compared with that radius.
    const double lo = icon_margin + icon_corner_radius;
    const double hi = 1.0 - lo;
    const double dx = std::max({lo - p.x(), 0.0, p.x() - hi});
    const double dy = std::max({lo - p.y(), 0.0, p.y() - hi});
    return std::hypot(dx, dy) <= icon_corner_radius;
}

bool on_icon_mark(const QPointF& p)
{
    const QPointF d = p - QPointF(0.5, 0.5);
    if (std::abs(std::hypot(d.x(), d.y()) - icon_ring_radius) <= icon_stroke / 2)
        return true;
    return near_any(p,
                    {{icon_arrow_tail, icon_arrow_tip},
                     {icon_arrow_left, icon_arrow_tip},
                     {icon_arrow_right, icon_arrow_tip}},
                    icon_stroke / 2);
}

QImage icon_picture(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    const double n = icon_samples * icon_samples;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            int square = 0;
            int mark = 0;
            for (int sy = 0; sy < icon_samples; ++sy) {
                for (int sx = 0; sx < icon_samples; ++sx) {
                    const QPointF p((x + (sx + 0.5) / icon_samples) / size,
                                    (y + (sy + 0.5) / icon_samples) / size);
                    if (!in_rounded_square(p))
                        continue;
                    ++square;
                    mark += on_icon_mark(p) ? 1 : 0;
                }
            }
            // Colour of the covered part, opacity of the coverage.
            const auto mix = [&](int white, int green) {
                return square == 0 ? 0 : (mark * white + (square - mark) * green + square / 2) / square;
            };
            image.setPixel(x, y,
                           qRgba(mix(255, qRed(green)), mix(255, qGreen(green)),
                                 mix(255, qBlue(green)), static_cast<int>(square * 255 / n + 0.5)));
        }
    }
    return image;
}

QByteArray icon_svg()
{
    const auto u = [](double v) { return QByteArray::number(v * icon_svg_size, 'g', 6); };
    const auto pt = [&](const QPointF& p) { return u(p.x()) + ' ' + u(p.y()); };
    const QByteArray side = u(1.0 - 2 * icon_margin);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + u(1.0) + "\" height=\"" + u(1.0)
           + "\" viewBox=\"0 0 " + u(1.0) + ' ' + u(1.0) + "\">\n"
           + "  <rect x=\"" + u(icon_margin) + "\" y=\"" + u(icon_margin) + "\" width=\"" + side
           + "\" height=\"" + side + "\" rx=\"" + u(icon_corner_radius) + "\" fill=\"#55ff00\"/>\n"
           + "  <g fill=\"none\" stroke=\"#ffffff\" stroke-width=\"" + u(icon_stroke)
           + "\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n"
           + "    <circle cx=\"" + u(0.5) + "\" cy=\"" + u(0.5) + "\" r=\"" + u(icon_ring_radius) + "\"/>\n"
           + "    <path d=\"M" + pt(icon_arrow_tail) + " L" + pt(icon_arrow_tip) + " M" + pt(icon_arrow_left)
           + " L" + pt(icon_arrow_tip) + " L" + pt(icon_arrow_right) + "\"/>\n"
           + "  </g>\n</svg>\n";
}

bool write_svg(const QByteArray& svg, const QDir& dir, const char* name)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(svg) != svg.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s\n", qPrintable(path));
    return true;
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

void append_u16(QByteArray& out, int v)
{
    out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}

void append_u32(QByteArray& out, qint64 v)
{
    append_u16(out, int(v & 0xFFFF));
    append_u16(out, int((v >> 16) & 0xFFFF));
}

// A Windows icon file: a header, one 16-byte entry per size (width and height
// 0 meaning 256), then each size's picture as a PNG.
bool write_ico(const char* path)
{
    const int sizes[] = {16, 24, 32, 48, 256};
    QVector<QByteArray> pngs;
    for (int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !icon_picture(size).save(&buffer, "PNG"))
            return false;
        pngs.append(png);
    }
    QByteArray ico;
    append_u16(ico, 0);
    append_u16(ico, 1); // an icon, not a cursor
    append_u16(ico, int(pngs.size()));
    qint64 offset = 6 + 16 * pngs.size();
    for (int i = 0; i < pngs.size(); ++i) {
        const int size = sizes[i] == 256 ? 0 : sizes[i];
        ico.append(char(size)).append(char(size)).append(char(0)).append(char(0));
        append_u16(ico, 1);  // colour planes
        append_u16(ico, 32); // bits per pixel
        append_u32(ico, pngs.at(i).size());
        append_u32(ico, offset);
        offset += pngs.at(i).size();
    }
    for (const QByteArray& png : pngs)
        ico += png;
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size()) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    std::printf("wrote %s\n", path);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--ico") == 0)
        return write_ico(argv[2]) ? 0 : 1;
    const bool icons = argc == 3 && std::strcmp(argv[1], "--icons") == 0;
    if (argc != 2 && !icons) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n       %s --icons OUTPUT_DIR\n       %s --ico FILE.ico\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    const char* out = argv[argc - 1];
    const QDir dir(QString::fromLocal8Bit(out));
    if (!dir.exists()) {
        std::fprintf(stderr, "no such directory: %s\n", out);
        return 1;
    }
    if (icons) {
        const bool ok = write(icon_picture(48), dir, "icon-48.png") && write(icon_picture(128), dir, "icon-128.png")
                        && write(icon_picture(256), dir, "icon-256.png") && write_svg(icon_svg(), dir, "icon.svg");
        return ok ? 0 : 1;
    }
    const bool ok = write(ok_picture(1), dir, "ok.png") && write(err_picture(1), dir, "err.png")
                    && write(exit_picture(1), dir, "exit.png") && write(ok_picture(2), dir, "ok@2x.png")
                    && write(err_picture(2), dir, "err@2x.png") && write(exit_picture(2), dir, "exit@2x.png");
    return ok ? 0 : 1;
}
